// Nothing that the pages show is blocked by their policies, in Chromium and in Firefox ESR: every
// kind of page of the board "policy" (the board page, a post's answer, the admin entrance and
// list, the cookie removal and a bad address) is opened in both browsers, each page's
// policy-violation events are recorded from its start, and every picture must have loaded.
// The admin pages' phone styles must apply (allowed by their hash) on a phone-wide window.
//
//   node policy_test.mjs BASE_URL SCREENSHOT_DIR
import assert from 'node:assert/strict';
import { WAIT_MS, args, boardUrl, launch, launchFirefox, newContext, steps } from './lib.mjs';

const { base } = args('policy_test.mjs');
const { step, finish } = steps();
const board = boardUrl(base, 'policy');

// Runs in each page before its own content: the violations it reports, kept for the check.
function recordViolations() {
  window.blockedByPolicy = [];
  document.addEventListener('securitypolicyviolation', (e) =>
    window.blockedByPolicy.push(`${e.violatedDirective} ${e.blockedURI}`),
  );
}

// What the loaded page shows that did not come: violations, and pictures not loaded.
async function blocked(page) {
  return page.evaluate(() => [
    ...(window.blockedByPolicy || ['no record: the recorder did not run']),
    ...[...document.images].filter((i) => !i.complete || i.naturalWidth === 0).map((i) => `picture ${i.src}`),
  ]);
}

// Opens every kind of page with page (playwright's or puppeteer's: the calls used are the same).
async function everyPage(name, page) {
  const visit = async (what, go) => {
    await step(`${name}: ${what}: nothing blocked`, async () => {
      await go();
      assert.deepEqual(await blocked(page), []);
    });
  };
  const submit = (selector) =>
    Promise.all([
      page.waitForNavigation({ waitUntil: 'load', timeout: WAIT_MS }),
      page.evaluate((s) => document.querySelector(s).click(), selector),
    ]);
  await visit('the board page', () => page.goto(board));
  await visit("a post's answer", async () => {
    await page.evaluate(() => {
      const f = document.forms.bbsf;
      f.elements.name.value = 'policy';
      f.elements.message.value = 'テスト';
    });
    await submit('form[name="bbsf"] input[type="submit"]');
  });
  await visit('the board page with a message', () => page.goto(board));
  await visit('the admin entrance', () => page.goto(`${base}?admin+policy`));
  await visit('the admin list', () => submit('input[type="submit"]'));
  await visit('the cookie removal', () => page.goto(`${base}?rmcookie`));
  await visit('a bad address', () => page.goto(`${base}?a+b+c+d`));
  await step(`${name}: the admin pages apply their phone styles`, async () => {
    await page.goto(`${base}?admin+policy`);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).margin), '6px');
  });
}

const chromium = await launch();
try {
  const context = await newContext(chromium, { viewport: { width: 390, height: 844 } });
  await context.addInitScript(recordViolations);
  const page = await context.newPage();
  await everyPage('Chromium', page);
} finally {
  await chromium.close();
}

const { browser: firefox, page } = await launchFirefox();
try {
  await page.setViewport({ width: 390, height: 844 });
  await page.evaluateOnNewDocument(recordViolations);
  await everyPage('Firefox', page);
} finally {
  await firefox.close();
}
process.exit(finish());
