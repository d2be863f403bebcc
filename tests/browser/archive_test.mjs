// Past logs in a real browser: messages posted through the form to a board with archive=1 and
// max=3 move to its archive; the board page's link leads to the archive index (the month and its
// count), the month's page holds the oldest messages, read-only, and a message's No. link is its
// permalink. The word search from the board page finds Japanese words on the board and in the
// archive, ｶﾀｶﾅ finding カタカナ, marks its hits and links each result to its message; an empty
// search is answered in Japanese. The feed named in the page's head is XML with the newest
// messages.
//
//   node archive_test.mjs BASE_URL SCREENSHOT_DIR
//
// The board "past" must exist with archive=1 and max=3, and no messages. Screenshots:
// archive-part.png, archive-search.png.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { DESKTOP, args, boardUrl, launch, newContext, post, shot, steps } from './lib.mjs';

const { base, shots } = args('archive_test.mjs');
mkdirSync(shots, { recursive: true });
const { step, finish } = steps();
const board = boardUrl(base, 'past');

// Nine posts to a board of max=3: the ninth moves all but the newest three (Nos. 1-6) to the
// archive. Two hold 桜, one on the board and one in the archive; an archived one holds カタカナ.
const TEXTS = [
  'いちばん古い書き込みです。',
  '桜の花が咲きました。',
  '三番目の書き込みです。',
  'カタカナの言葉を書きます。',
  '五番目の書き込みです。',
  '六番目の書き込みです。',
  '七番目の書き込みです。',
  '夜桜も見に行きました。',
  'いちばん新しい書き込みです。',
];
const text = (no) => TEXTS[no - 1];
const ARCHIVED = [6, 5, 4, 3, 2, 1];
const ON_BOARD = [9, 8, 7];
const SEARCH_EMPTY = '検索する言葉を入れてください.';

// The messages of the page, in its order: each one's number (from its No. link) and body text.
async function messages(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('a[id^="n"][href*="no="]')].map((a) => ({
      no: Number(a.id.slice(1)),
      text: a.closest('table').querySelector('table[width="99%"] td').innerText.trimEnd(),
      href: a.getAttribute('href'),
    })),
  );
}
const numbers = async (page) => (await messages(page)).map((m) => m.no);

// Types words into the board page's search field as a visitor does and presses 検索.
async function search(page, words) {
  await page.goto(board);
  const form = page.locator('form[name="bbss"]');
  await form.locator('input[name="search"]').fill(words);
  const [res] = await Promise.all([
    page.waitForResponse((r) => /[?&]search=/.test(r.url())),
    form.locator('input[type="submit"]').click(),
  ]);
  assert.equal(res.status(), 200, `the search ${res.url()} was answered ${res.status()}`);
  await page.waitForLoadState();
}

// Every result of the search page shown: its number, its marks, and the page its "見る" link
// leads to holds that message.
async function checkResults(page, expected) {
  const found = await messages(page);
  assert.deepEqual(
    found.map((m) => m.no),
    expected.map((e) => e.no),
    'the results, newest first',
  );
  const results = await page.evaluate(() =>
    [...document.querySelectorAll('a[id^="n"][href*="no="]')].map((a) => {
      const table = a.closest('table');
      let after = table.nextElementSibling;
      while (after && after.tagName !== 'P') after = after.nextElementSibling;
      const link = after && after.querySelector('a');
      return {
        marks: [...table.querySelectorAll('mark')].map((m) => m.textContent),
        link: link ? link.href : null,
      };
    }),
  );
  for (const [k, e] of expected.entries()) {
    assert.deepEqual(results[k].marks, e.marks, `the marks of No.${e.no}`);
    assert.match(found[k].href, new RegExp(`^bbs\\.cgi\\?no=${e.no}&board=past$`), `the No. link of No.${e.no}`);
  }
  for (const [k, e] of expected.entries()) {
    assert.ok(results[k].link, `a link after No.${e.no}`);
    await page.goto(results[k].link);
    assert.ok((await numbers(page)).includes(e.no), `No.${e.no} on the page ${results[k].link} leads to`);
  }
}

const browser = await launch();
try {
  const context = await newContext(browser, DESKTOP);
  const page = await context.newPage();

  await step(
    'nine posts through the form: the board shows the newest three',
    async () => {
      for (const [k, message] of TEXTS.entries()) await post(page, board, { name: `投稿者${k + 1}`, message });
      assert.deepEqual(await numbers(page), ON_BOARD);
    },
    { needed: true },
  );

  let partUrl = '';
  await step(
    "the board page's 過去ログ link leads to the index: one month with its six messages",
    async () => {
      await page.goto(board);
      await page.getByRole('link', { name: '過去ログ', exact: true }).click();
      const months = page.locator('li a[href*="archive="]');
      assert.equal(await months.count(), 1);
      const [label, href, item] = [
        await months.textContent(),
        await months.getAttribute('href'),
        await page.locator('li').first().innerText(),
      ];
      const [, year, month] = /^(\d{4})年(\d{2})月$/.exec(label) ?? [];
      assert.ok(year, `a month: ${label}`);
      assert.match(href, new RegExp(`archive=${year}-${month}&board=past$`));
      assert.equal(item.trim(), `${label} (6件)`);
      partUrl = new URL(href, page.url()).href;
    },
    { needed: true },
  );

  await step("the index's 掲示板へ戻る link leads back to the board page", async () => {
    await page.goto(new URL('?archive=&board=past', base).href);
    await page.getByRole('link', { name: '掲示板へ戻る' }).click();
    assert.deepEqual(await numbers(page), ON_BOARD, `the board's messages at ${page.url()}`);
  });

  await step('the part page holds the six oldest messages, newest first, and no posting form', async () => {
    await page.goto(partUrl);
    const shown = await messages(page);
    assert.deepEqual(
      shown.map((m) => [m.no, m.text]),
      ARCHIVED.map((no) => [no, text(no)]),
    );
    assert.equal(await page.locator('form[name="bbsf"], textarea, input[name="message"]').count(), 0);
    await shot(page, shots, 'archive-part.png');
  });

  await step("an archived message's No. link is its permalink", async () => {
    await page.goto(partUrl);
    await page.locator('a#n1').click();
    assert.match(page.url(), /[?&]no=1(&|$)/);
    assert.deepEqual(
      (await messages(page)).map((m) => [m.no, m.text]),
      [[1, text(1)]],
    );
  });

  await step('a Japanese word typed into the search finds it on the board and in the archive', async () => {
    await search(page, '桜');
    await shot(page, shots, 'archive-search.png');
    await checkResults(page, [
      { no: 8, marks: ['桜'] },
      { no: 2, marks: ['桜'] },
    ]);
  });

  await step('half-width ｶﾀｶﾅ finds the full-width カタカナ in the archive', async () => {
    await search(page, 'ｶﾀｶﾅ');
    await checkResults(page, [{ no: 4, marks: ['カタカナ'] }]);
  });

  await step('an empty search gets the Japanese answer', async () => {
    await search(page, '');
    await page.getByText(SEARCH_EMPTY, { exact: true }).waitFor();
    assert.equal((await messages(page)).length, 0);
  });

  await step("the feed of the page's head is Atom XML with the newest messages", async () => {
    await page.goto(board);
    const href = await page.locator('head link[rel="alternate"][type="application/atom+xml"]').getAttribute('href');
    const feedUrl = new URL(href, page.url()).href;
    const res = await page.request.get(feedUrl);
    assert.equal(res.status(), 200);
    assert.match(res.headers()['content-type'], /^application\/atom\+xml\b/);
    const body = await res.text();
    const feed = await page.evaluate((xml) => {
      const doc = new DOMParser().parseFromString(xml, 'application/xml');
      const atom = 'http://www.w3.org/2005/Atom';
      if (doc.getElementsByTagName('parsererror').length) return { error: doc.documentElement.textContent };
      return {
        root: `${doc.documentElement.namespaceURI} ${doc.documentElement.localName}`,
        entries: [...doc.getElementsByTagNameNS(atom, 'entry')].map((e) => ({
          link: e.getElementsByTagNameNS(atom, 'link')[0]?.getAttribute('href'),
          content: e.getElementsByTagNameNS(atom, 'content')[0]?.textContent,
        })),
      };
    }, body);
    assert.equal(feed.error, undefined, 'well-formed XML');
    assert.equal(feed.root, 'http://www.w3.org/2005/Atom feed');
    assert.deepEqual(
      feed.entries.map((e) => [new URL(e.link, feedUrl).href, e.content]),
      ON_BOARD.map((no) => [new URL(`?no=${no}&board=past`, base).href, text(no)]),
    );
  });
} catch {
  // already reported by step()
} finally {
  await browser.close();
}

process.exit(finish());
