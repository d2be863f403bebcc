// The pages for screen readers and small rights, on a new board: every page says it is Japanese,
// every field has a name in the accessibility tree of Chromium (its full tree, over CDP) and of
// Firefox (found by role and name through WebDriver BiDi's accessibility locator, which reads
// Firefox's own tree), the admin pages' red lines can be read on their blue, Enter in the name
// field publishes no empty message, and a new message's links are marked as the poster's.
//
//   node access_test.mjs BASE_URL SCREENSHOT_DIR
//
// The board "access" must exist and be empty (the default board, made on its first view).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { DESKTOP, args, boardUrl, launch, launchFirefox, newContext, post, shot, steps } from './lib.mjs';

const { base, shots } = args('access_test.mjs');
mkdirSync(shots, { recursive: true });
const { step, finish } = steps();
const board = boardUrl(base, 'access');
const admin = `${base}?admin+access`;

// The fields of the pages by role and accessible name, and the form field each name is for.
const NAMED = {
  board: [
    ['textbox', '名前：', 'name'],
    ['textbox', '電子メール：', 'email'],
    ['textbox', 'ホームページ：', 'homepage'],
    ['textbox', 'メッセージ：', 'message'],
    ['radio', '食べるよ', 'cookie'],
    ['radio', '食べないよ', 'cookie'],
  ],
  entrance: [
    ['textbox', 'パスワード：', 'password'],
    ['textbox', '変更するパスワード（変更時のみ）：', 'c_password1'],
    ['textbox', '変更するパスワードの再入力（変更時のみ）：', 'c_password2'],
  ],
};
const FIELD_ROLES = new Set(['textbox', 'radio', 'button', 'checkbox', 'combobox', 'listbox', 'searchbox']);

// The WCAG contrast of two CSS colours "rgb(r, g, b)", and the hue of one in degrees.
const channels = (css) => css.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
const luminance = (css) => {
  const [r, g, b] = channels(css).map((c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};
const hue = (css) => {
  const [r, g, b] = channels(css).map((c) => c / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  if (d === 0) return 0;
  const h = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return Math.round(((h * 60) + 360) % 360);
};
const OLD_RED = 'rgb(223, 63, 63)'; // the colour these lines had: #DF3F3F, contrast 1.8 to 1

// The colour of the element holding text and the background it is seen on.
const colours = (page, text) =>
  page.evaluate((t) => {
    const el = [...document.querySelectorAll('font')].find((f) => f.textContent.trim() === t);
    let bg = el;
    while (bg && ['transparent', 'rgba(0, 0, 0, 0)'].includes(getComputedStyle(bg).backgroundColor)) bg = bg.parentElement;
    return { fg: getComputedStyle(el).color, bg: bg ? getComputedStyle(bg).backgroundColor : 'rgb(255, 255, 255)' };
  }, text);

async function submitForm(page, values = {}) {
  await Promise.all([
    page.waitForNavigation(),
    page.evaluate((v) => {
      const form = document.forms[0];
      for (const [field, value] of Object.entries(v)) form.elements[field].value = value;
      form.submit();
    }, values),
  ]);
}

const OPEN = {
  board: (page) => page.goto(board),
  entrance: (page) => page.goto(admin),
  list: async (page) => {
    await page.goto(admin);
    await submitForm(page);
  },
  wrong: async (page) => {
    await page.goto(admin);
    await page.evaluate(() => {
      document.forms[0].innerHTML = '<input name="password" value="no-token"><input name="del_target" value="x">';
    });
    await submitForm(page);
  },
  notice: (page) => page.goto(boardUrl(base, 'nosuchboard')),
};

const chromium = await launch();
try {
  const page = await (await newContext(chromium, DESKTOP)).newPage();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Accessibility.enable');

  await step('Chromium: Enter in the name field of a new board publishes no empty message', async () => {
    await page.goto(board);
    await page.locator('input[name="name"]').fill('名無し');
    await Promise.all([page.waitForNavigation(), page.locator('input[name="name"]').press('Enter')]);
    await page.getByText('メッセージが空です.', { exact: false }).first().waitFor();
    await page.goto(board);
    assert.equal(await page.locator('table[width="99%"]').count(), 0, 'the board shows a message');
  });

  await step('Chromium: a new message links with rel="nofollow ugc" and has no empty mail link', async () => {
    await post(page, board, { name: '太郎', email: '', message: 'こちら http://example.jp/x です' });
    const got = await page.evaluate(() => ({
      rels: [...document.querySelectorAll('td[bgcolor="#C1FFD2"] a')].map((a) => [a.getAttribute('href'), a.rel]),
    }));
    assert.deepEqual(got.rels, [['http://example.jp/x', 'nofollow ugc']]);
  });

  for (const [name, open] of Object.entries(OPEN)) {
    await step(`Chromium: the ${name} page is Japanese and every field has a name`, async () => {
      await open(page);
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja');
      const { nodes } = await cdp.send('Accessibility.getFullAXTree');
      const fields = nodes.filter((n) => !n.ignored && FIELD_ROLES.has(n.role?.value));
      const unnamed = fields.filter((n) => !(n.name?.value || '').trim()).map((n) => n.role.value);
      assert.deepEqual(unnamed, [], 'fields without an accessible name');
      const named = fields.map((n) => [n.role.value, n.name.value.trim()]);
      for (const [role, label] of NAMED[name] || []) {
        assert.ok(named.some(([r, l]) => r === role && l === label), `no ${role} named ${label}: ${JSON.stringify(named)}`);
      }
    });
  }

  await step('Chromium: the wrong-password line has contrast 4.5 to 1 on its blue, in the red it had', async () => {
    await OPEN.wrong(page);
    const { fg, bg } = await colours(page, 'パスワードが違います.');
    const ratio = contrast(fg, bg);
    console.log(`  ${fg} on ${bg}: ${ratio.toFixed(2)} to 1 (it was ${contrast(OLD_RED, bg).toFixed(2)})`);
    await shot(page, shots, 'access-wrong-password.png');
    assert.ok(ratio >= 4.5, `contrast ${ratio.toFixed(2)}`);
    assert.equal(hue(fg), hue(OLD_RED), `hue of ${fg}`);
  });
} catch {
  // already reported by step()
} finally {
  await chromium.close();
}

const { browser: firefox, page } = await launchFirefox();
try {
  for (const name of ['board', 'entrance']) {
    await step(`Firefox: the ${name} page is Japanese and its fields are found by their names`, async () => {
      await OPEN[name](page);
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja');
      // By name alone (Firefox gives a password field a role of its own, "password text"): the
      // label's own text has the name too, and so must the field.
      for (const [, label, field] of NAMED[name]) {
        const found = await page.$$(`aria/${label}`);
        const fields = await Promise.all(found.map((el) => el.evaluate((e) => e.name || e.tagName)));
        assert.ok(fields.includes(field), `Firefox's tree names ${JSON.stringify(fields)} ${label}, not ${field}`);
      }
    });
  }
} catch {
  // already reported by step()
} finally {
  await firefox.close();
}

process.exit(finish());
