// The texts typed into the posting form and what the board page must show for them, for the
// typing tests of every browser (input_test.mjs, firefox_test.mjs).

// Each case is typed as the name and as the message; shownName and shown are what the board
// page shows (the typed text unless given); refill: the name comes back in the form from the
// cookie on the next visit.
export const CASES = [
  // Shift_JIS holds these: half-width katakana (single bytes A1-DF), the IBM extension kanji
  // of the Windows table, and texts so short that they could pass for another code.
  ...['ﾃｽﾄ', 'ｷﾀｰ', 'ｺﾝﾆﾁﾊ', '髙', '栁', '﨑', '髙橋', '麻', '9月'].map((t) => ({ what: t, name: t, message: t, refill: true })),
  { what: 'a sentence of them', name: 'ﾃｽﾄ 髙橋', message: 'ｺﾝﾆﾁﾊ、髙橋です。9月に栁さんと﨑へ。', refill: true },
  // Outside Shift_JIS: the browser sends a character reference ("&#128512;").
  { what: 'an emoji', name: '😀', message: '😀' },
  { what: 'a kanji beyond the BMP', name: '𠮷', message: '𠮷野家' },
  { what: 'the wave dash U+301C', name: '〜', message: '10時〜12時' },
  // Text that looks like markup stays text.
  { what: 'a typed "&amp;"', name: '&amp;', message: 'AT&amp;T' },
  { what: 'a typed tag', name: '<b>', message: '<b>太字</b>' },
  // A control that would reorder or hide the page's text is shown as its reference, as text.
  { what: 'a right-to-left override', name: '\u202E', shownName: '&#8238;', message: '逆向き' },
  { what: 'a zero width space', name: '\u200B', shownName: '&#8203;', message: '見えない' },
];

// Posted through a copy of the form without its mark field: the post is judged as a whole, so
// words that alone could pass for EUC-JP arrive as typed beside a Japanese message.
export const UNMARKED = ['ｶﾀｶﾅ', 'ｵﾏｴﾓﾅｰ', 'ｵﾂｶﾚ', 'ﾏﾀｰﾘ', 'ﾖﾛｼｸ'].map((t) => ({
  what: `${t} beside a message, without the mark`,
  name: t,
  message: `${t}と書きました。`,
}));

// Typed into a copy of the board's form on a page of the owner's own site in UTF-8, with the
// form's mark field and without it: each arrives as typed, and the cookie gives the name back.
export const FROM_UTF8_PAGE = [
  { what: 'a name and a greeting', name: '山田太郎', message: 'こんにちは、テストです' },
  { what: 'the IBM kanji', name: '髙﨑', message: '髙橋さんと﨑へ行きました' },
  { what: 'half-width katakana', name: 'ﾃｽﾄ', message: 'ｺﾝﾆﾁﾊ、ﾃｽﾄです' },
  { what: 'an emoji beside kana', name: 'たろう😀', message: 'よろしく😀' },
];

// Addresses in a message: one link each, to exactly the address, showing exactly the address.
export const LINKS = ['https://example.jp/a?b=1&c=2', 'http://example.jp/search?q=%E3%81%82&lang=ja'];

// What the board page must show for case c, in the form that each test reads it back in: the
// name cell (which ends in an ideographic space and a space), the message as the reader sees it,
// the elements that the message holds other than its line breaks (none: nothing typed becomes
// markup) and, for the cases that have it, the name refilled from the cookie.
export function shownFor(c) {
  const want = { name: `${c.shownName ?? c.name}\u3000 `, message: c.shown ?? c.message, markup: [] };
  if (c.refill) want.refilledName = c.name;
  return want;
}
