// Two builds of the program give the same desktop pictures: the board page, a post's answers,
// the notices and the administration pages of OLD_CGI and NEW_CGI, each at 1280 px in Chromium,
// pixel for pixel. Each program runs as a CGI program of its own (cgi_host.mjs) in a directory
// of its own, on the same board files.
//
//   node desktop_same.mjs OLD_CGI NEW_CGI SCREENSHOT_DIR
//
// Screenshots: desktop-old-PAGE.png and desktop-new-PAGE.png; prints one line per page and
// "N passed, N failed".
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { cgiHost } from './cgi_host.mjs';
import { boardUrl, launch, newContext, post, shot, steps } from './lib.mjs';

const [oldCgi, newCgi, shots] = process.argv.slice(2);
if (!oldCgi || !newCgi || !shots) {
  console.error('usage: node desktop_same.mjs OLD_CGI NEW_CGI SCREENSHOT_DIR');
  process.exit(2);
}
mkdirSync(shots, { recursive: true });
const { step, finish } = steps();
const DESKTOP_WIDE = { viewport: { width: 1280, height: 800 } };
const RULES_BOARD = 'need_japanese=1\nmessage lines:\n';

// A directory of its own for each program: the program as bbs.cgi, beside the boards.
const root = mkdtempSync(join(tmpdir(), 'bbs-desktop-'));
function place(name, program) {
  const dir = join(root, name);
  mkdirSync(dir);
  copyFileSync(resolve(program), join(dir, 'bbs.cgi'));
  return dir;
}
const seedDir = place('seed', newCgi);
const builds = [
  { label: 'old', dir: place('old', oldCgi) },
  { label: 'new', dir: place('new', newCgi) },
];

// The boards of the pictures, the same bytes for both programs: the seed board (messages posted
// through the form, one of them without an address) as the default board and as "answer" and
// "deletes", and a board of rules.
function lay(board) {
  for (const b of builds) {
    copyFileSync(join(seedDir, 'vovadovu.ini'), join(b.dir, `${board}.ini`));
  }
}

const LONG_LINK = `http://example.jp/${'a'.repeat(120)}`;
const SEED = [
  { name: '山田太郎', email: 'taro@example.jp', homepage: 'http://example.jp/taro', message: `こんにちは。\n${LONG_LINK}` },
  { name: '花子', homepage: 'http://', message: 'メールアドレスなしで書きました。 someone@example.org' },
];

const browser = await launch();
const hosts = [];
try {
  const seedHost = await cgiHost(join(seedDir, 'bbs.cgi'));
  hosts.push(seedHost);
  for (const b of builds) {
    b.host = await cgiHost(join(b.dir, 'bbs.cgi'));
    hosts.push(b.host);
    writeFileSync(join(b.dir, 'rules.ini'), RULES_BOARD);
  }
  const context = await newContext(browser, DESKTOP_WIDE);
  const page = await context.newPage();

  await step(
    'the seed board: messages posted through the form',
    async () => {
      for (const m of SEED) await post(page, seedHost.base, m);
      for (const b of builds) copyFileSync(join(seedDir, 'vovadovu.ini'), join(b.dir, 'vovadovu.ini'));
      lay('answer');
      lay('deletes');
    },
    { needed: true },
  );

  // Decodes two PNGs in the browser and counts the pixels that differ.
  const differingPixels = (a, b) =>
    page.evaluate(
      async ([x, y]) => {
        const pixels = async (data) => {
          const img = await createImageBitmap(await (await fetch(`data:image/png;base64,${data}`)).blob());
          const canvas = new OffscreenCanvas(img.width, img.height);
          const c = canvas.getContext('2d');
          c.drawImage(img, 0, 0);
          return { w: img.width, h: img.height, d: c.getImageData(0, 0, img.width, img.height).data };
        };
        const [p, q] = [await pixels(x), await pixels(y)];
        if (p.w !== q.w || p.h !== q.h) return `sizes ${p.w}x${p.h} and ${q.w}x${q.h}`;
        let n = 0;
        for (let k = 0; k < p.d.length; k += 4) {
          if (p.d[k] !== q.d[k] || p.d[k + 1] !== q.d[k + 1] || p.d[k + 2] !== q.d[k + 2] || p.d[k + 3] !== q.d[k + 3]) n++;
        }
        return n;
      },
      [a.toString('base64'), b.toString('base64')],
    );

  // Opens one page with each program (open(base) brings it up; done() is true while it is still
  // shown, as a page with a refresh may have moved on), takes its picture and compares them.
  async function samePicture(name, open, done = async () => true) {
    const pictures = [];
    for (const b of builds) {
      let picture = null;
      for (let attempt = 1; attempt <= 3 && picture === null; attempt++) {
        await open(b.host.base, b);
        const taken = await shot(page, shots, `desktop-${b.label}-${name}.png`);
        if (await done()) picture = taken;
      }
      assert.ok(picture, `${name}: the ${b.label} page moved on before its picture three times`);
      pictures.push(picture);
    }
    if (pictures[0].equals(pictures[1])) return;
    await page.goto('about:blank');
    const n = await differingPixels(pictures[0], pictures[1]);
    assert.equal(n, 0, `${name}: the pictures differ (${n} pixels); see desktop-old-${name}.png, desktop-new-${name}.png`);
  }

  const shows = (text) => async () => (await page.getByText(text, { exact: true }).count()) > 0;
  const submitForm = async (form) => {
    await Promise.all([page.waitForNavigation(), form.locator('input[type="submit"]').first().click()]);
  };

  await step('the board page', () => samePicture('board', (base) => page.goto(base)));

  await step('the answer to a post', () =>
    samePicture(
      'posted',
      async (base) => {
        await page.goto(boardUrl(base, 'answer'));
        const form = page.locator('form[name="bbsf"]');
        await form.locator('input[name="name"]').fill('回答');
        await form.locator('textarea[name="message"]').fill('答えのページです。');
        await submitForm(form);
      },
      shows('登録しました.'),
    ),
  );

  await step('the answer to a refused post', () =>
    samePicture(
      'refused',
      async (base) => {
        await page.goto(boardUrl(base, 'rules'));
        const form = page.locator('form[name="bbsf"]');
        await form.locator('textarea[name="message"]').fill('no Japanese here');
        await submitForm(form);
      },
      shows('?'),
    ),
  );

  await step('a notice: the cookie removed', () =>
    samePicture('rmcookie', (base) => page.goto(`${base}?rmcookie`), shows('クッキーを消化しました.')),
  );

  await step('a notice: a board that is not there', () =>
    samePicture('no-board', (base) => page.goto(boardUrl(base, 'nosuchboard'))),
  );

  await step('the admin entrance', () => samePicture('admin-entrance', (base) => page.goto(`${base}?admin`)));

  const login = async (base, board = '') => {
    await page.goto(`${base}?admin${board ? `+${board}` : ''}`);
    await submitForm(page.locator('form'));
  };

  await step('the admin message list', () => samePicture('admin-list', (base) => login(base)));

  await step('the admin wrong-password line', () =>
    samePicture('admin-wrong', async (base) => {
      await page.goto(`${base}?admin`);
      await page.evaluate(() => {
        const form = document.forms[0];
        form.innerHTML = '<input name="password" value="no-token"><input name="del_target" value="x">';
        form.submit();
      });
      await page.waitForLoadState();
      await page.getByText('パスワードが違います.', { exact: true }).waitFor();
    }),
  );

  await step('the admin deletion page', () =>
    samePicture(
      'admin-deleted',
      async (base) => {
        lay('deletes');
        await login(base, 'deletes');
        await submitForm(page.locator('form').first());
      },
      shows('削除中..'),
    ),
  );
} catch {
  // already reported by step()
} finally {
  await browser.close();
  for (const h of hosts) await h.close();
  rmSync(root, { recursive: true, force: true });
}

process.exit(finish());
