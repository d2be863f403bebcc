// Posters' IDs of the day in a real browser: a board made by this version shows, for each new
// message, an ID in place of its poster's address and browser. Two visitors behind a proxy that
// the server trusts (it reports each one's address in X-Forwarded-For) get two IDs; the first
// posting again gets the ID it had; no address and no browser name shows anywhere on the page.
//
//   node id_test.mjs BASE_URL SCREENSHOT_DIR
//
// The board "ids" must start empty (it becomes a default board, origin=id), and the server must
// list 127.0.0.1 in BBS_TRUSTED_PROXIES.
import assert from 'node:assert/strict';
import { DESKTOP, args, boardUrl, launch, newContext, post, steps } from './lib.mjs';

const { base } = args('id_test.mjs');
const { step, finish } = steps();
const board = boardUrl(base, 'ids');
const FIRST = '203.0.113.7';
const SECOND = '198.51.100.23';

// The IDs that the board page shows, newest first, and the page's whole text.
async function shown(page) {
  await page.goto(board);
  const text = await page.locator('body').innerText();
  return { ids: [...text.matchAll(/ID:([A-Za-z0-9_-]{8})/g)].map((m) => m[1]), text };
}

const browser = await launch();
try {
  const visitor = async (address) => {
    const context = await newContext(browser, { ...DESKTOP, extraHTTPHeaders: { 'X-Forwarded-For': address } });
    return context.newPage();
  };
  const first = await visitor(FIRST);
  const second = await visitor(SECOND);

  await step('two visitors get two IDs; the first posting again keeps its own', async () => {
    await post(first, board, { name: '一人目', message: 'はじめまして' });
    await post(second, board, { name: '二人目', message: 'こんにちは' });
    await post(first, board, { name: '一人目', message: 'また来ました' });
    const { ids } = await shown(first);
    assert.equal(ids.length, 3, `the page shows ${ids.length} IDs`);
    assert.equal(ids[0], ids[2], 'the first visitor got another ID');
    assert.notEqual(ids[1], ids[0], 'the two visitors got one ID');
  });

  await step('no address and no browser name shows on the page', async () => {
    const { text } = await shown(second);
    const agent = await first.evaluate(() => navigator.userAgent);
    for (const mark of [FIRST, SECOND, '127.0.0.1', agent, 'Chrome']) {
      assert.equal(text.includes(mark), false, `the page shows "${mark}"`);
    }
  });
} catch {
  // already reported by step()
} finally {
  await browser.close();
}

process.exit(finish());
