// The board in a real browser: post in Japanese, come back by the refresh, cookie refill, set the admin password, delete, and the old password refused.
//
//   node board_test.mjs BASE_URL SCREENSHOT_DIR
//
// BASE_URL is the board program, e.g. http://127.0.0.1:18080/bbs.cgi, on a fresh board; the
// browser is the chromium on PATH (or $CHROMIUM). Exits 0 when every check passed, 1 otherwise.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const [base, shots] = process.argv.slice(2);
if (!base || !shots) {
  console.error('usage: node board_test.mjs BASE_URL SCREENSHOT_DIR');
  process.exit(2);
}
mkdirSync(shots, { recursive: true });

// Every wait is bounded: a page that never comes fails the run instead of hanging it.
const WAIT_MS = 10_000;

const NEW_PASSWORD = 'kanri2026';
const NAME = '山田太郎';
const EMAIL = 'taro@example.jp';
const MESSAGE_LINES = [
  'こんにちは、山田です。',
  '詳しくは http://example.com/path をご覧ください。',
  'ご連絡は someone@example.org までどうぞ。',
];
const MESSAGE = MESSAGE_LINES.join('\n');

const boardUrl = new URL(base);
// The board page itself: the program with no query (where both refreshes lead).
const isBoardPage = (url) => url.pathname === boardUrl.pathname && url.search === '';

let failed = 0;
let passed = 0;
async function step(what, fn) {
  try {
    await fn();
    passed++;
    console.log(`PASS: ${what}`);
  } catch (err) {
    failed++;
    console.log(`FAIL: ${what}\n  ${String(err.message || err).split('\n').join('\n  ')}`);
    throw err; // later steps build on this one
  }
}

const shot = (page, name) => page.screenshot({ path: join(shots, name), fullPage: true, timeout: WAIT_MS });

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || 'chromium',
  timeout: WAIT_MS * 3,
});
try {
  const context = await browser.newContext({ viewport: { width: 1024, height: 768 }, locale: 'ja-JP' });
  context.setDefaultTimeout(WAIT_MS);
  context.setDefaultNavigationTimeout(WAIT_MS);
  const page = await context.newPage();

  // Message blocks on the board page: the number cell carries the number badge picture.
  const numberCells = page.locator('td[background$="?numberbg.gif"]');
  // The message body: the white inner table of a message block.
  const bodies = page.locator('table[width="99%"][bgcolor="#FFFFFF"] td');

  await step('the empty board page with its form', async () => {
    const res = await page.goto(base);
    assert.equal(res.status(), 200);
    assert.match(res.headers()['content-type'], /^text\/html/);
    assert.equal(await numberCells.count(), 0, 'a fresh board shows no messages');
    assert.equal(await page.locator('form[name="bbsf"] input[name="name"]').inputValue(), '');
    assert.equal(await page.locator('input[name="homepage"]').inputValue(), 'http://');
    // The pictures come from the program itself: the mascot must have loaded.
    const mascot = page.locator('img[src$="?pokko.gif"]');
    await mascot.waitFor();
    assert.ok(await mascot.evaluate((img) => img.complete && img.naturalWidth > 0), 'pokko.gif loads');
  });

  await step('posting in Japanese shows the confirmation page', async () => {
    await page.locator('input[name="name"]').fill(NAME);
    await page.locator('input[name="email"]').fill(EMAIL);
    await page.locator('textarea[name="message"]').fill(MESSAGE);
    assert.ok(await page.locator('input[name="cookie"][value="haveit"]').isChecked(), 'cookie kept by default');
    const [res] = await Promise.all([
      page.waitForResponse((r) => r.request().method() === 'POST'),
      page.locator('input[type="submit"][value*="登録"]').click({ noWaitAfter: true }),
    ]);
    assert.equal(res.status(), 200);
    assert.match((await res.allHeaders())['set-cookie'] || '', /^vovadovu=/, 'the post sets the cookie');
    // Back to the board by a META refresh after one second, not by an HTTP redirect. Read from
    // the response, which stays readable after the page has moved on.
    const html = (await res.body()).toString('latin1');
    const refresh = /<META\s+HTTP-EQUIV="refresh"\s+CONTENT="([^"]*)"/i.exec(html);
    assert.ok(refresh, 'the confirmation page carries a META refresh');
    assert.match(refresh[1], /^\s*1\s*;\s*URL=/i, `refresh after one second: ${refresh[1]}`);
    await page.getByText('登録しました.', { exact: true }).waitFor();
    await shot(page, 'posted.png');
  });

  await step('the refresh brings the browser back to the board page', async () => {
    await page.waitForURL(isBoardPage, { waitUntil: 'load' });
  });

  await step('the message is No.1 with its name, e-mail link and Japanese text', async () => {
    assert.equal(await numberCells.count(), 1);
    // Its permanent number, linked to its own page, where an old message shows its place.
    assert.equal((await numberCells.first().textContent()).trim(), 'No.1');
    assert.match(await numberCells.first().locator('a').getAttribute('href'), /\?no=1$/);
    // The name cell: the name, then an ideographic space and an ASCII space.
    const nameCell = page.locator('td[bgcolor="#E8FFEE"] font');
    assert.equal(await nameCell.textContent(), `${NAME}\u3000 `);
    const mail = page.locator(`a[href="mailto:${EMAIL}"]`);
    assert.equal(await mail.textContent(), EMAIL);
    assert.equal(await bodies.count(), 1);
    // The <BR> line breaks come back as the lines that were typed.
    assert.equal((await bodies.first().innerText()).trimEnd(), MESSAGE);
  });

  await step('the addresses in the message became links', async () => {
    const body = bodies.first();
    const web = body.locator('a[href="http://example.com/path"]');
    assert.equal(await web.count(), 1, 'a link to http://example.com/path');
    assert.equal(await web.textContent(), 'http://example.com/path');
    const mail = body.locator('a[href="mailto:someone@example.org"]');
    assert.equal(await mail.count(), 1, 'a mailto link to someone@example.org');
    assert.equal(await mail.textContent(), 'someone@example.org');
    assert.equal(await body.locator('a').count(), 2, 'no other links in the message');
    await shot(page, 'board.png');
  });

  await step('a later visit refills the form from the cookie', async () => {
    const cookies = await context.cookies();
    assert.ok(cookies.some((c) => c.name === 'vovadovu'), 'the browser kept the cookie');
    await page.goto(base);
    assert.equal(await page.locator('input[name="name"]').inputValue(), NAME);
    assert.equal(await page.locator('input[name="email"]').inputValue(), EMAIL);
    assert.equal(await page.locator('input[name="homepage"]').inputValue(), 'http://');
    assert.equal(await page.locator('textarea[name="message"]').inputValue(), '');
  });

  // Logs in at the entrance with password pw, and sets newPw when it is given.
  const adminLogin = async (pw, newPw = '') => {
    await page.goto(`${base}?admin`);
    await page.getByText('管理者モードへの入口', { exact: true }).waitFor();
    await page.locator('input[name="password"]').fill(pw);
    await page.locator('input[name="c_password1"]').fill(newPw);
    await page.locator('input[name="c_password2"]').fill(newPw);
    await Promise.all([
      page.waitForURL((url) => url.search === '?admin', { waitUntil: 'load' }),
      page.locator('input[type="submit"][value="管理者モードへ"]').click(),
    ]);
    await page.getByText('管理者モード', { exact: true }).waitFor();
  };

  await step('the admin entrance: the empty password of a new board, setting a password', async () => {
    await adminLogin('', NEW_PASSWORD);
    assert.equal(await page.getByText('please confirm your password').count(), 0, 'the login was accepted');
    assert.equal(await page.getByText('password was changed').count(), 1, 'the password was changed');
  });

  const deleteButtons = page.locator('input[type="submit"][value*="削除"]');
  await step('the message list shows the message with a delete button', async () => {
    assert.equal(await deleteButtons.count(), 1);
    assert.equal((await numberCells.first().textContent()).trim(), '1');
    assert.equal((await bodies.first().innerText()).trimEnd(), MESSAGE);
    await shot(page, 'admin-list.png');
  });

  await step('deleting shows the message being deleted', async () => {
    await deleteButtons.first().click({ noWaitAfter: true });
    await page.getByText('削除中..', { exact: true }).waitFor();
    assert.equal((await bodies.first().innerText()).trimEnd(), MESSAGE);
    await shot(page, 'deleting.png');
  });

  await step('after the refresh the board page no longer shows the message', async () => {
    await page.waitForURL(isBoardPage, { waitUntil: 'load' });
    assert.equal(await numberCells.count(), 0);
    assert.equal(await page.locator('a[href="http://example.com/path"]').count(), 0);
    assert.equal(await page.getByText('こんにちは、山田です。').count(), 0);
    await shot(page, 'board-after-delete.png');
  });

  await step('the old password is refused afterwards, the new one accepted', async () => {
    await adminLogin('');
    assert.equal(await page.getByText('please confirm your password').count(), 1, 'the empty password is refused');
    await adminLogin(NEW_PASSWORD);
    assert.equal(await page.getByText('please confirm your password').count(), 0, 'the new password is accepted');
    assert.equal(await deleteButtons.count(), 0, 'the list is empty');
  });
} catch {
  // already reported by step()
} finally {
  await browser.close();
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
