// What the browser keeps: the admin pages never (going back shows no kept copy), the pictures
// for a week, the board page until it changes (a reload is answered 304).
//
//   node cache_test.mjs BASE_URL SCREENSHOT_DIR
//
// The board "cache" must exist and be new (empty password). The browser reaches the server
// through a recording proxy, which tells what reached the server and what the browser took from
// its caches.
import assert from 'node:assert/strict';
import { DESKTOP, args, boardUrl, launch, newContext, newestMessage, post, recordingProxy, steps } from './lib.mjs';

const { base: serverBase } = args('cache_test.mjs');
const { step, finish } = steps();
const proxy = await recordingProxy(serverBase);
const base = proxy.base;
const board = boardUrl(base, 'cache');
const program = new URL(base).pathname;
const target = (query) => `${program}?${query}`;
const PICTURES = ['bg.gif', 'side.gif', 'numberbg.gif', 'pokko.gif'].map(target);
// The requests that reached the server so far.
const sent = () => proxy.requests.length;
const sentSince = (start) => proxy.requests.slice(start);

// The requests among entries that asked for one of targets.
const requestsFor = (entries, targets) => entries.filter((e) => targets.includes(e.target));
const show = (entries) => entries.map((e) => `${e.method} ${e.target} ${e.status}`).join(', ') || 'none';

// Leaves the page for the board page, then goes back. Resolves with the requests that reached
// the server meanwhile, and the error when the browser had no page to show (an answer to a
// form that is kept nowhere needs the form sent again, which a browser does not do unasked).
async function leaveAndComeBack(page) {
  await page.goto(board);
  const before = sent();
  let error = null;
  try {
    // A page from the back-forward cache comes back without a load event of its own.
    await page.goBack({ waitUntil: 'commit' });
    await page.waitForFunction(() => document.readyState === 'complete');
  } catch (err) {
    error = err;
  }
  return { requests: sentSince(before), error };
}

// Logs in to the admin pages of the board "cache" with its empty password: the message list.
async function adminList(page) {
  await page.goto(`${base}?admin+cache`);
  await page.locator('input[name="password"]').fill('');
  await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'POST'),
    page.locator('input[type="submit"][value="管理者モードへ"]').click(),
  ]);
  await page.locator('input[type="submit"][value*="削除"]').first().waitFor();
}

// Going back to the message list: either the browser asks the server again, or it has nothing
// to show without sending the login again; never the old list with its delete forms and their
// password digest.
async function assertListNotKept(page) {
  await adminList(page);
  const back = await leaveAndComeBack(page);
  const again = requestsFor(back.requests, [target('admin+cache')]);
  const shown = back.error ? 0 : await page.locator('input[type="submit"][value*="削除"]').count();
  assert.ok(
    again.length > 0 || shown === 0,
    `the list came back with ${shown} delete buttons and no request (requests: ${show(back.requests)})`,
  );
}

const browser = await launch();
// The same browser with its back-forward cache on, as in a browser someone uses (playwright
// turns it off).
const keeping = await launch({ keepPageCache: true });
try {
  const context = await newContext(browser, DESKTOP);
  const page = await context.newPage();

  await step('a message on the board "cache"', () => post(page, board, { name: '保存', message: 'キャッシュの確認' }), {
    needed: true,
  });

  // With the back-forward cache off: Chromium keeps even a no-store page there as long as no
  // cookie changes, and the entrance shows nothing of the board.
  await step('going back to the admin entrance asks the server again', async () => {
    await page.goto(`${base}?admin+cache`);
    await page.getByText('管理者モードへの入口', { exact: true }).waitFor();
    const back = await leaveAndComeBack(page);
    const again = requestsFor(back.requests, [target('admin+cache')]);
    assert.ok(again.length > 0, `the entrance came back from the cache (requests: ${show(back.requests)})`);
  });

  await step('going back to the admin message list does not show it from the cache', () => assertListNotKept(page));

  await step('nor from the back-forward cache', async () =>
    assertListNotKept(await (await newContext(keeping, DESKTOP)).newPage()),
  );

  // A visitor of its own: its caches start empty.
  const visitor = await (await newContext(browser, DESKTOP)).newPage();

  await step('the second view of the board page takes the four pictures from the cache', async () => {
    const start = sent();
    await visitor.goto(board);
    const first = sentSince(start);
    assert.deepEqual(
      [...new Set(requestsFor(first, PICTURES).map((e) => e.target))].sort(),
      [...PICTURES].sort(),
      `the first view fetches the four pictures (requests: ${show(first)})`,
    );
    const again = sent();
    await visitor.goto(board);
    const second = requestsFor(sentSince(again), PICTURES);
    assert.deepEqual(
      second.filter((e) => e.status !== 304),
      [],
      `pictures fetched again on the second view: ${show(second)}`,
    );
    assert.ok(
      await visitor.locator(`img[src$="?pokko.gif"]`).evaluate((img) => img.complete && img.naturalWidth > 0),
      'the picture is shown',
    );
  });

  await step('a reload of the unchanged board page is answered 304', async () => {
    await visitor.goto(board);
    const before = sent();
    await visitor.reload({ waitUntil: 'load' });
    const pages = requestsFor(sentSince(before), [target('cache')]);
    assert.deepEqual(
      pages.map((e) => e.status),
      [304],
      `the reload's requests for the board page: ${show(pages)}`,
    );
    assert.equal((await newestMessage(visitor)).text, 'キャッシュの確認', 'the page is shown from the kept copy');
  });

  await step('after a new message a reload shows it', async () => {
    await post(page, board, { name: '更新', message: '新しいメッセージ' });
    await visitor.reload({ waitUntil: 'load' });
    assert.equal((await newestMessage(visitor)).text, '新しいメッセージ');
  });

  // The form is filled from the cookie: the same board is another page without it.
  await step('after the cookie is removed the board page no longer fills in the name', async () => {
    await page.goto(board);
    assert.equal(await page.locator('input[name="name"]').inputValue(), '更新', 'the name from the cookie');
    await page.goto(`${base}?rmcookie`);
    assert.ok(!(await context.cookies()).some((c) => c.name === 'vovadovu'), 'the cookie is gone');
    await page.goto(board);
    assert.equal(await page.locator('input[name="name"]').inputValue(), '');
  });
} catch {
  // already reported by step()
} finally {
  await browser.close();
  await keeping.close();
  await proxy.close();
}

process.exit(finish());
