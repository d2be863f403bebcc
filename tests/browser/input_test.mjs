// What a visitor types comes back as typed: text typed into the real form of the board "typed",
// sent the way the browser encodes it, and read back from the board page as a reader sees it.
//
//   node input_test.mjs BASE_URL SCREENSHOT_DIR
//
// The board "typed" must exist. Screenshot: typed.png.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { DESKTOP, args, boardUrl, launch, newContext, newestMessage, post, shot, steps } from './lib.mjs';
import { CASES, LINKS, UNMARKED, shownFor } from './typed_cases.mjs';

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
