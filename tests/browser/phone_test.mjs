// The board on a phone: the owner's heading line of phone_bodytitle.html (board "phone") makes
// the board page fit a 390 px screen; the admin pages fit it with the program's own head.
//
//   node phone_test.mjs BASE_URL SCREENSHOT_DIR
//
// The boards "phone" (bodytitle= from phone_bodytitle.html) and "plain" (the default heading)
// must exist and be empty. Screenshots: phone-before.png (plain), phone-after.png (phone),
// phone-admin-entrance.png and phone-admin-list.png.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import {
  DESKTOP,
  PHONE,
  args,
  boardUrl,
  launch,
  measurePhone,
  newContext,
  post,
  shot,
  steps,
} from './lib.mjs';

const { base, shots } = args('phone_test.mjs');
const readHere = (name) => readFileSync(new URL(name, import.meta.url), 'utf8');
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
  { name: '携帯', message: 'こんにちは、電車の中から書いています。'.repeat(4) },
];

// One line of figures for the log, so that a run shows what the phone got.
const describe = (m) =>
  `layout width ${m.innerWidth}, scale ${m.scale}, scrollWidth ${m.scrollWidth}, ` +
  `message text ${m.messageText} px, labels ${m.labels} px, smallest text ${m.anyText} px, ` +
  `fields ${m.fields.map((f) => `${f.what} ${f.height}`).join(', ')}`;

// The page fits the phone without zooming out or scrolling sideways, its text is at least
// 16 px and everything that is tapped is at least 44 px tall.
function assertFitsPhone(m, { messages, labels }) {
  const figures = JSON.stringify(m);
  assert.equal(m.innerWidth, PHONE_WIDTH, `laid out at the phone's width, not zoomed out: ${figures}`);
  assert.ok(m.scrollWidth <= PHONE_WIDTH, `documentElement.scrollWidth ${m.scrollWidth} > ${PHONE_WIDTH}: ${figures}`);
  assert.ok(m.scrollingWidth <= PHONE_WIDTH, `the scrolling element is ${m.scrollingWidth} wide: ${figures}`);
  assert.deepEqual(m.tooWide, [], `elements past the right edge: ${figures}`);
  if (messages) assert.ok(m.messageText >= 16, `message text ${m.messageText} px: ${figures}`);
  if (labels) assert.ok(m.labels >= 16, `form labels ${m.labels} px: ${figures}`);
  assert.ok(m.fields.length > 0, 'the page has fields to measure');
  for (const f of m.fields) {
    assert.ok(f.height >= 44, `${f.what} is ${f.height} px tall: ${figures}`);
    assert.ok(f.fontSize >= 16, `${f.what} has ${f.fontSize} px text: ${figures}`);
  }
}

await step('the README gives owners the phone heading line tested here', () => {
  const line = `bodytitle=${readHere('phone_bodytitle.html').trimEnd()}`;
  assert.ok(readHere('../../README.md').split('\n').includes(line), `README.md has no line ${line}`);
});

const browser = await launch();
try {
  const desktop = await (await newContext(browser, DESKTOP)).newPage();
  const phoneContext = await newContext(browser, PHONE);
  const phone = await phoneContext.newPage();

  await step(
    'the same long link, long word and long home page posted to the boards "plain" and "phone"',
    async () => {
      for (const board of ['plain', 'phone']) {
        for (const m of MESSAGES) await post(desktop, boardUrl(base, board), m);
      }
      await desktop.goto(boardUrl(base, 'phone'));
      const link = desktop.locator(`a[href="${LONG_LINK}"]`);
      assert.equal(await link.textContent(), LONG_LINK, 'the 298-byte address is one link');
    },
    { needed: true },
  );

  await step('without the phone heading line the board page is too wide for a phone', async () => {
    await phone.goto(boardUrl(base, 'plain'));
    const m = await measurePhone(phone);
    console.log(`  before: ${describe(m)}`);
    await shot(phone, shots, 'phone-before.png', { scale: 'css' });
    assert.ok(m.innerWidth > PHONE_WIDTH || m.scrollWidth > PHONE_WIDTH, `the plain board fits already: ${JSON.stringify(m)}`);
  });

  await step('with the phone heading line the board page fits the phone and is readable', async () => {
    await phone.goto(boardUrl(base, 'phone'));
    const m = await measurePhone(phone);
    console.log(`  after: ${describe(m)}`);
    await shot(phone, shots, 'phone-after.png', { scale: 'css' });
    assertFitsPhone(m, { messages: true, labels: true });
    // Still the same board: the heading, the form and both messages.
    assert.equal(await phone.getByText('Message Board', { exact: true }).count(), 1);
    assert.equal(await phone.locator(`a[href="${LONG_LINK}"]`).count(), 1);
  });

  await step('posting from the phone: tapping 登録 posts the message', async () => {
    const text = '電話から送信';
    await phone.goto(boardUrl(base, 'phone'));
    await phone.locator('textarea[name="message"]').tap();
    await phone.keyboard.type(text);
    await phone.locator('input[name="name"]').tap();
    await phone.keyboard.type('携帯');
    await Promise.all([
      phone.waitForResponse((r) => r.request().method() === 'POST'),
      phone.locator('input[type="submit"][value*="登録"]').tap({ noWaitAfter: true }),
    ]);
    await phone.getByText('登録しました.', { exact: true }).waitFor();
    await phone.goto(boardUrl(base, 'phone'));
    const body = phone.locator('table[width="99%"][bgcolor="#FFFFFF"] td').first();
    assert.equal((await body.innerText()).trimEnd(), text);
  });

  await step('the admin entrance fits the phone', async () => {
    await phone.goto(`${base}?admin+phone`);
    await phone.getByText('管理者モードへの入口', { exact: true }).waitFor();
    const m = await measurePhone(phone);
    console.log(`  admin entrance: ${describe(m)}`);
    await shot(phone, shots, 'phone-admin-entrance.png', { scale: 'css' });
    assertFitsPhone(m, { messages: false, labels: true });
  });

  await step('the admin message list fits the phone', async () => {
    await phone.goto(`${base}?admin+phone`);
    await phone.locator('input[name="password"]').fill('');
    await Promise.all([
      phone.waitForResponse((r) => r.request().method() === 'POST'),
      phone.locator('input[type="submit"][value="管理者モードへ"]').tap(),
    ]);
    await phone.getByText('管理者モード', { exact: true }).waitFor();
    assert.equal(await phone.locator('input[type="submit"][value*="削除"]').count(), MESSAGES.length + 1);
    const m = await measurePhone(phone);
    console.log(`  admin list: ${describe(m)}`);
    await shot(phone, shots, 'phone-admin-list.png', { scale: 'css' });
    // The list's forms are its delete buttons: no labels there.
    assertFitsPhone(m, { messages: true, labels: false });
  });
} catch {
  // already reported by step()
} finally {
  await browser.close();
}

process.exit(finish());
