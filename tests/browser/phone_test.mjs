// Every page of the board on a phone, as the program makes it for a board without a line of its
// own: the board page, a post's answers, a notice and the administration pages fit a 390 px
// screen in Chromium (its mobile mode) and in Firefox (a 390 px window: Firefox for desktops
// takes no viewport line, and its mobile mode cannot be driven here), with text of 16 px and fields, buttons and links of
// 44 by 44 px at least; a board of phone=0 is laid out for a desktop as before.
//
//   node phone_test.mjs BASE_URL SCREENSHOT_DIR
//
// The boards "plain" (an empty file: the default board), "phoneoff" (phone=0) and "rules" (whose
// rules refuse a post without kana) must exist. Screenshots: phone-NAME.png (Chromium) and
// phone-firefox-NAME.png.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { DESKTOP, PHONE, args, boardUrl, launch, launchFirefox, measurePhone, newContext, post, shot, steps } from './lib.mjs';

const { base, shots } = args('phone_test.mjs');
mkdirSync(shots, { recursive: true });
const { step, finish } = steps();

const PHONE_WIDTH = PHONE.viewport.width;
// The longest address the board links (298 bytes) and a word longer than the screen is wide.
const LONG_LINK = `http://example.jp/${'a'.repeat(280)}`;
const LONG_WORD = 'Donaudampfschifffahrtsgesellschaftskapitaen'.repeat(3);
const MESSAGES = [
  {
    name: '山田太郎',
    email: 'taro@example.jp',
    homepage: `http://example.jp/${'h'.repeat(60)}`,
    message: `長いリンク ${LONG_LINK} です。\n長い単語 ${LONG_WORD} も。`,
  },
  { name: LONG_WORD, homepage: 'http://', message: 'こんにちは、電車の中から書いています。'.repeat(4) },
];

// One line of figures for the log, so that a run shows what the phone got.
const describe = (m) =>
  `layout width ${m.innerWidth}, scale ${m.scale}, scrollWidth ${m.scrollWidth}, smallest text ${m.anyText} px, ` +
  `targets ${m.targets.map((t) => `${t.what} ${t.width}x${t.height}`).join(', ')}`;

// The page fits the phone without zooming out or scrolling sideways, its text is at least
// 16 px and everything that is tapped is at least 44 px each way.
function assertFitsPhone(m) {
  const figures = JSON.stringify(m);
  assert.equal(m.innerWidth, PHONE_WIDTH, `laid out at the phone's width, not zoomed out: ${figures}`);
  assert.ok(m.scrollWidth <= PHONE_WIDTH, `documentElement.scrollWidth ${m.scrollWidth} > ${PHONE_WIDTH}: ${figures}`);
  assert.ok(m.scrollingWidth <= PHONE_WIDTH, `the scrolling element is ${m.scrollingWidth} wide: ${figures}`);
  assert.deepEqual(m.tooWide, [], `elements past the right edge: ${figures}`);
  assert.ok(m.anyText >= 16, `the smallest text is ${m.anyText} px: ${figures}`);
  assert.ok(m.targets.length > 0, 'the page has something to tap');
  for (const t of m.targets) {
    assert.ok(t.width >= 44 && t.height >= 44, `${t.tag} ${t.what} is ${t.width}x${t.height} px: ${figures}`);
    if (t.tag !== 'a') assert.ok(t.fontSize >= 16, `${t.what} has ${t.fontSize} px text: ${figures}`);
  }
}

// Submits the page's form number n, filled with values, and waits for the page it brings.
// Plain DOM calls, so that playwright's and puppeteer's pages both run it.
async function submit(page, n, values = {}) {
  await Promise.all([
    page.waitForNavigation(),
    page.evaluate(
      ([k, v]) => {
        const form = document.forms[k];
        for (const [field, value] of Object.entries(v)) form.elements[field].value = value;
        form.submit();
      },
      [n, values],
    ),
  ]);
}

const bodyText = (page) => page.evaluate(() => document.body.innerText);

// The pages measured, each opened as a visitor comes to it; shows: a text the page holds while
// it is still shown (a page with a refresh moves on after a second).
const PAGES = [
  { name: 'board', open: (page) => page.goto(boardUrl(base, 'plain')), shows: 'Message Board' },
  {
    name: 'posted',
    open: async (page) => {
      await page.goto(boardUrl(base, 'plain'));
      await submit(page, 0, { name: '携帯', message: '電話から' });
    },
    shows: '登録しました.',
  },
  {
    name: 'refused',
    open: async (page) => {
      await page.goto(boardUrl(base, 'rules'));
      await submit(page, 0, { message: 'no kana at all' });
    },
    shows: '?',
  },
  { name: 'notice', open: (page) => page.goto(boardUrl(base, 'nosuchboard')), shows: 'ファイルを開けません.' },
  { name: 'admin-entrance', open: (page) => page.goto(`${base}?admin+plain`), shows: '管理者モードへの入口' },
  {
    name: 'admin-list',
    open: async (page) => {
      await page.goto(`${base}?admin+plain`);
      await submit(page, 0);
    },
    shows: '管理者モード',
  },
  {
    name: 'admin-wrong-password',
    open: async (page) => {
      await page.goto(`${base}?admin+plain`);
      await page.evaluate(() => {
        document.forms[0].innerHTML = '<input name="password" value="no-token"><input name="del_target" value="x">';
      });
      await submit(page, 0);
    },
    shows: 'パスワードが違います.',
  },
];

// Opens each page in page, measures it and takes its picture as prefix-NAME.png.
async function measureEach(page, prefix, browserName) {
  for (const p of PAGES) {
    await step(`${browserName}: the ${p.name} page fits a 390 px phone`, async () => {
      let m = null;
      for (let attempt = 1; attempt <= 3 && m === null; attempt++) {
        await p.open(page);
        const got = await measurePhone(page);
        if ((await bodyText(page)).includes(p.shows)) m = got;
      }
      assert.ok(m, `the ${p.name} page moved on before it was measured, three times`);
      console.log(`  ${p.name}: ${describe(m)}`);
      await shot(page, shots, `${prefix}-${p.name}.png`, browserName === 'Chromium' ? { scale: 'css' } : {});
      assertFitsPhone(m);
    });
  }
}

const chromium = await launch();
try {
  const desktop = await (await newContext(chromium, DESKTOP)).newPage();
  const phone = await (await newContext(chromium, PHONE)).newPage();

  await step(
    'the same long link, long word and long home page posted to the boards "plain" and "phoneoff"',
    async () => {
      for (const board of ['plain', 'phoneoff']) {
        for (const m of MESSAGES) await post(desktop, boardUrl(base, board), m);
      }
      await desktop.goto(boardUrl(base, 'plain'));
      const link = desktop.locator(`a[href="${LONG_LINK}"]`);
      assert.equal(await link.textContent(), LONG_LINK, 'the 298-byte address is one link');
    },
    { needed: true },
  );

  await step('with phone=0 the board page is laid out for a desktop, as before', async () => {
    await phone.goto(boardUrl(base, 'phoneoff'));
    const m = await measurePhone(phone);
    console.log(`  phone=0: ${describe(m)}`);
    await shot(phone, shots, 'phone-off.png', { scale: 'css' });
    assert.ok(m.innerWidth > PHONE_WIDTH, `the board of phone=0 is laid out ${m.innerWidth} px wide`);
  });

  await measureEach(phone, 'phone', 'Chromium');

  await step('Chromium: posting from the phone: tapping 登録 posts the message', async () => {
    const text = '電話から送信';
    await phone.goto(boardUrl(base, 'plain'));
    await phone.locator('textarea[name="message"]').tap();
    await phone.keyboard.type(text);
    await phone.locator('input[name="name"]').tap();
    await phone.keyboard.type('携帯');
    await Promise.all([
      phone.waitForResponse((r) => r.request().method() === 'POST'),
      phone.locator('input[type="submit"][value*="登録"]').tap({ noWaitAfter: true }),
    ]);
    await phone.getByText('登録しました.', { exact: true }).waitFor();
    await phone.goto(boardUrl(base, 'plain'));
    const body = phone.locator('table[width="99%"][bgcolor="#FFFFFF"] td').first();
    assert.equal((await body.innerText()).trimEnd(), text);
  });

  await step('Chromium: deleting from the phone: the deletion page fits it', async () => {
    let m = null;
    for (let attempt = 1; attempt <= 3 && m === null; attempt++) {
      await phone.goto(`${base}?admin+plain`);
      await submit(phone, 0);
      await submit(phone, 0);
      const got = await measurePhone(phone);
      if ((await bodyText(phone)).includes('削除中..')) m = got;
    }
    assert.ok(m, 'the deletion page moved on before it was measured, three times');
    console.log(`  deletion: ${describe(m)}`);
    assertFitsPhone(m);
  });
} catch {
  // already reported by step()
} finally {
  await chromium.close();
}

const { browser: firefox, page } = await launchFirefox();
try {
  await page.setViewport({ width: PHONE_WIDTH, height: PHONE.viewport.height });
  await measureEach(page, 'phone-firefox', 'Firefox');
  await step('Firefox: with phone=0 the board page is wider than the phone, as before', async () => {
    await page.goto(boardUrl(base, 'phoneoff'));
    const m = await measurePhone(page);
    console.log(`  phone=0: ${describe(m)}`);
    assert.ok(m.innerWidth > PHONE_WIDTH || m.scrollWidth > PHONE_WIDTH, `fits already: ${JSON.stringify(m)}`);
  });
  await page.screenshot({ path: join(shots, 'phone-firefox-off.png'), fullPage: true });
} catch {
  // already reported by step()
} finally {
  await firefox.close();
}

process.exit(finish());
