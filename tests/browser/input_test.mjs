// What a visitor types comes back as typed: text typed into the real form of the board "typed",
// sent the way the browser encodes it, and read back from the board page as a reader sees it.
//
//   node input_test.mjs BASE_URL SCREENSHOT_DIR
//
// The board "typed" must exist. Screenshot: typed.png.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { DESKTOP, args, boardUrl, launch, newContext, newestMessage, openAgain, post, shot, steps } from './lib.mjs';
import { CASES, FROM_UTF8_PAGE, LINKS, UNMARKED, shownFor } from './typed_cases.mjs';

const { base, shots } = args('input_test.mjs');
mkdirSync(shots, { recursive: true });
const { step, finish } = steps();
const board = boardUrl(base, 'typed');

const browser = await launch();
try {
  const page = await (await newContext(browser, DESKTOP)).newPage();

  for (const c of CASES) {
    const want = shownFor(c);
    await step(`typed ${c.what}: the name shows "${want.name.trimEnd()}", the message "${want.message}"`, async () => {
      await post(page, board, { name: c.name, message: c.message });
      const newest = await newestMessage(page);
      const got = {
        name: newest.name,
        message: newest.text,
        markup: await newest.body.evaluate((td) => [...td.querySelectorAll('*:not(br)')].map((e) => e.tagName)),
      };
      if (c.refill) got.refilledName = await page.locator('input[name="name"]').inputValue();
      assert.deepEqual(got, want);
    });
  }
  await shot(page, shots, 'typed.png');

  await step('the form sends its mark field first, 漢字 in Shift_JIS', async () => {
    const res = await post(page, board, { name: 'ﾃｽﾄ', message: 'ﾃｽﾄ' });
    assert.match(res.request().postData(), /^kanji=%8A%BF%8E%9A&name=%C3%BD%C4&/);
  });

  for (const c of UNMARKED) {
    const want = shownFor(c);
    await step(`typed ${c.what}: the name shows "${want.name.trimEnd()}"`, async () => {
      const res = await post(page, board, { name: c.name, message: c.message, unmarked: true });
      assert.doesNotMatch(res.request().postData(), /kanji=/);
      const newest = await newestMessage(page);
      assert.deepEqual({ name: newest.name, message: newest.text }, { name: want.name, message: want.message });
    });
  }

  // The owner's page: UTF-8, holding the board's form as copied from the board page, its
  // address made whole. The browser fetches it from the board's own site (served here by the
  // test, as the server serves nothing but the program).
  const ownerPage = new URL('/owner-utf8.html', board).href;
  await page.goto(board);
  const copied = await page.locator('form[name="bbsf"]').evaluate((form) => {
    form.setAttribute('action', form.action);
    return form.outerHTML;
  });
  await page.route(ownerPage, (route) =>
    route.fulfill({
      contentType: 'text/html; charset=utf-8',
      body: `<!DOCTYPE html><html lang="ja"><head><meta charset="utf-8"><title>掲示板</title></head><body>${copied}</body></html>`,
    }),
  );
  for (const marked of [true, false]) {
    for (const c of FROM_UTF8_PAGE) {
      const how = marked ? 'with the mark' : 'without the mark';
      await step(`typed on a UTF-8 page ${how}, ${c.what}: shown and refilled as typed`, async () => {
        await page.goto(ownerPage);
        const form = page.locator('form[name="bbsf"]');
        if (!marked) await form.locator('input[name="kanji"]').evaluate((input) => input.remove());
        await form.locator('input[name="name"]').fill(c.name);
        await form.locator('textarea[name="message"]').fill(c.message);
        await form.locator('input[name="cookie"][value="haveit"]').check();
        const [res] = await Promise.all([
          page.waitForResponse((r) => r.request().method() === 'POST'),
          form.locator('input[type="submit"][value*="登録"]').click({ noWaitAfter: true }),
        ]);
        const sent = res.request().postData();
        assert.match(sent, marked ? /^kanji=%E6%BC%A2%E5%AD%97&/ : /^name=%E/);
        await page.getByText('登録しました.', { exact: true }).waitFor();
        await openAgain(page, board);
        const newest = await newestMessage(page);
        assert.deepEqual(
          { name: newest.name, message: newest.text, refilledName: await page.locator('input[name="name"]').inputValue() },
          { name: `${c.name}\u3000 `, message: c.message, refilledName: c.name },
        );
      });
    }
  }
  await page.unroute(ownerPage);

  for (const url of LINKS) {
    await step(`an address in a message is one link to exactly ${url}`, async () => {
      const message = `詳しくは ${url} を見てね`;
      await post(page, board, { name: 'リンク', message });
      const newest = await newestMessage(page);
      assert.equal(newest.text, message);
      const links = await newest.body.evaluate((td) =>
        [...td.querySelectorAll('a')].map((a) => ({ href: a.getAttribute('href'), text: a.textContent })),
      );
      assert.deepEqual(links, [{ href: url, text: url }]);
    });
  }
} catch {
  // already reported by step()
} finally {
  await browser.close();
}

process.exit(finish());
