// What the browser tests share: the browser, named steps, posting through the real form, the
// phone's measurements and a proxy that records what reaches the server.
import http from 'node:http';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import puppeteer from 'puppeteer-core';

// Every wait is bounded: a page that never comes fails the run instead of hanging it.
export const WAIT_MS = 10_000;

// The phone of the phone checks: a 390 px wide screen at three device pixels per CSS pixel.
export const PHONE = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
export const DESKTOP = { viewport: { width: 1024, height: 768 } };

// BASE_URL SCREENSHOT_DIR from the command line; exits with a usage line when they are missing.
export function args(script) {
  const [base, shots] = process.argv.slice(2);
  if (!base || !shots) {
    console.error(`usage: node ${script} BASE_URL SCREENSHOT_DIR`);
    process.exit(2);
  }
  return { base, shots };
}

// The URL of board name ("" for the default board) under the program's URL base.
export const boardUrl = (base, name = '') => (name ? `${base}?${name}` : base);

// Debian's chromium. keepPageCache lets the back-forward cache work as in a browser someone uses:
// playwright turns it off by default.
export function launch({ keepPageCache = false } = {}) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || 'chromium',
    timeout: WAIT_MS * 3,
    ...(keepPageCache ? { ignoreDefaultArgs: ['--disable-back-forward-cache'] } : {}),
  });
}

// Debian's Firefox ESR, driven by puppeteer over WebDriver BiDi, and a page of it with every
// wait bounded.
export async function launchFirefox() {
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: process.env.FIREFOX || 'firefox-esr',
    headless: true,
    timeout: WAIT_MS * 3,
  });
  const page = await browser.newPage();
  page.setDefaultTimeout(WAIT_MS);
  page.setDefaultNavigationTimeout(WAIT_MS);
  return { browser, page };
}

// A context of browser in Japanese, with options (a viewport, a phone), every wait bounded.
export async function newContext(browser, options) {
  const context = await browser.newContext({ locale: 'ja-JP', ...options });
  context.setDefaultTimeout(WAIT_MS);
  context.setDefaultNavigationTimeout(WAIT_MS);
  return context;
}

// Named steps, each reported as PASS or FAIL. A failed step does not stop the ones after it,
// unless it was needed ({ needed: true }): then the rest of the run is skipped.
export function steps() {
  let passed = 0;
  let failed = 0;
  async function step(what, fn, { needed = false } = {}) {
    const start = Date.now();
    const took = () => `(${((Date.now() - start) / 1000).toFixed(1)} s)`;
    try {
      await fn();
      passed++;
      console.log(`PASS: ${what} ${took()}`);
      return true;
    } catch (err) {
      failed++;
      console.log(`FAIL: ${what} ${took()}\n  ${String(err.message || err).split('\n').join('\n  ')}`);
      if (needed) throw err;
      return false;
    }
  }
  const finish = () => {
    console.log(`${passed} passed, ${failed} failed`);
    return failed === 0 && passed > 0 ? 0 : 1;
  };
  return { step, finish };
}

// A screenshot of the whole page; { scale: 'css' } takes one pixel per CSS pixel on a phone.
export const shot = (page, dir, name, options = {}) =>
  page.screenshot({ path: join(dir, name), fullPage: true, timeout: WAIT_MS, ...options });

// Opens the board page at url, fills the posting form as a visitor types it and presses 登録.
// Once its page (登録しました.) is shown, opens the board page again without waiting for that
// page's refresh, and resolves with the POST's response. unmarked: the form loses its hidden
// mark field first, as a copy of the form from before it had one.
export async function post(page, url, { name = '', email = '', homepage, message = '', cookie = true, unmarked = false }) {
  await page.goto(url);
  const form = page.locator('form[name="bbsf"]');
  if (unmarked) await form.locator('input[name="kanji"]').evaluate((input) => input.remove());
  await form.locator('input[name="name"]').fill(name);
  await form.locator('input[name="email"]').fill(email);
  if (homepage !== undefined) await form.locator('input[name="homepage"]').fill(homepage);
  await form.locator('textarea[name="message"]').fill(message);
  await form.locator(`input[name="cookie"][value="${cookie ? 'haveit' : 'havenotit'}"]`).check();
  const [res] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'POST'),
    form.locator('input[type="submit"][value*="登録"]').click({ noWaitAfter: true }),
  ]);
  if (res.status() !== 200) throw new Error(`the post was answered ${res.status()}`);
  await page.getByText('登録しました.', { exact: true }).waitFor();
  await openAgain(page, url);
  return res;
}

// Opens url (the board page) after a post's answer page, in Chromium or Firefox. The answer's
// own refresh (one second) leads there too and, on a loaded machine, can start while this
// navigation runs: Chromium reports it interrupted, Firefox the frame detached or the load
// aborted. The refresh comes once, so another try gets the page.
export async function openAgain(page, url) {
  for (let attempt = 1; ; attempt++) {
    try {
      await page.goto(url);
      return;
    } catch (err) {
      if (attempt >= 3 || !/interrupted by another navigation|detached|NS_BINDING_ABORTED/i.test(err.message)) throw err;
    }
  }
}

// The newest message of the board page shown in page: its name, its body (as the reader sees
// them) and its body element.
export async function newestMessage(page) {
  const name = page.locator('td[bgcolor="#E8FFEE"] font').first();
  const body = page.locator('table[width="99%"][bgcolor="#FFFFFF"] td').first();
  return { name: await name.textContent(), text: (await body.innerText()).trimEnd(), body };
}

// What a phone user gets: the widths that scroll, the text sizes, the sizes of what is tapped.
// Sizes are CSS pixels as laid out; "scale" is the zoom the browser had to apply to fit the page.
// Runs in Chromium (playwright) and Firefox (puppeteer) alike.
export function measurePhone(page) {
  return page.evaluate(() => {
    const size = (el) => parseFloat(getComputedStyle(el).fontSize);
    const min = (list) => (list.length ? Math.min(...list) : null);
    const all = (selector) => [...document.querySelectorAll(selector)];
    const visible = (el) => el.getClientRects().length > 0;
    const round = (x) => Math.round(x * 10) / 10;
    // The text a reader reads: every piece of text in the body's elements.
    const textSizes = (selector) =>
      all(selector)
        .filter((el) => visible(el) && [...el.childNodes].some((n) => n.nodeType === 3 && n.data.trim()))
        .map(size);
    const right = document.documentElement.clientWidth;
    // What is tapped: fields, buttons and links, but for the links inside a message's text,
    // which stay in their lines of text.
    const targets = all('input:not([type="hidden"]), textarea, a[href]')
      .filter((el) => visible(el) && !el.closest('table[width="99%"]'))
      .map((el) => {
        const r = el.getBoundingClientRect();
        return {
          what: el.name || el.type || el.getAttribute('href').slice(0, 30),
          tag: el.tagName.toLowerCase(),
          width: round(r.width),
          height: round(r.height),
          fontSize: size(el),
        };
      });
    return {
      innerWidth: window.innerWidth,
      scale: window.visualViewport.scale,
      scrollWidth: document.documentElement.scrollWidth,
      scrollingWidth: document.scrollingElement.scrollWidth,
      // The boxes that reach past the right edge of the screen, to name in a failure. Text that
      // runs past it widens the scrolling width; the box of a line's text would also count the
      // spaces that hang at its end, which nobody sees and the page never scrolls to.
      tooWide: all('body *')
        .filter((el) => visible(el) && (getComputedStyle(el).display !== 'inline' || el.matches('img, input, textarea')))
        .filter((el) => el.getBoundingClientRect().right > right + 0.5)
        .slice(0, 5)
        .map((el) => `${el.tagName.toLowerCase()} (right edge ${Math.round(el.getBoundingClientRect().right)})`),
      messageText: min(textSizes('table[width="99%"] td, table[width="99%"] td *')),
      labels: min(textSizes('form, form *')),
      anyText: min(textSizes('body, body *')),
      targets,
    };
  });
}

// A pass-through proxy in front of the server that records every request the browser sends
// over the network: what a browser takes from a cache of its own never reaches it. Open
// proxy.base instead of the server's URL; proxy.requests lists { method, target, status }.
export async function recordingProxy(base) {
  const upstream = new URL(base);
  const requests = [];
  const server = http.createServer((req, res) => {
    const forward = http.request(
      { host: upstream.hostname, port: upstream.port, method: req.method, path: req.url, headers: req.headers },
      (answer) => {
        requests.push({ method: req.method, target: req.url, status: answer.statusCode });
        res.writeHead(answer.statusCode, answer.rawHeaders);
        answer.pipe(res);
      },
    );
    forward.setTimeout(WAIT_MS, () => forward.destroy(new Error('no answer from the server')));
    forward.on('error', () => res.destroy());
    req.pipe(forward);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}${upstream.pathname}`,
    requests,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
