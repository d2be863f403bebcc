#!/usr/bin/env python3
"""Writes src/kanji/kana_freq.h, the character costs that the kanji code guess weighs a sample
with when it reads as Shift_JIS and as EUC-JP alike.

    tools/mkkanafreq.py [OUTPUT]        (default src/kanji/kana_freq.h)

The counts come from the text of section 1 of the Japanese manual pages, package manpages-ja
(version in the header; its pages keep the free licences of the pages they translate, see
/usr/share/doc/manpages-ja/copyright). Sections 4 to 8 and the message catalogs are left to the
bench's accuracy corpus, so the table is not measured on the text it was made from. The same
package version gives the same header, byte for byte.

A cost is -log2 of a character's share of all the characters counted, in quarter bits, at most
255. The COUNT most frequent JIS X 0208 characters have a cost of their own; any other
character of a row costs that row's remaining share spread over its other cells. Half-width
katakana count as their katakana: a voiced katakana counts as its base kana and the voicing
mark, as its half-width spelling has them. The runs of half-width katakana are counted over
the katakana of the text, byte after byte.
"""

import functools
import math
import os
import sys
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gentable  # noqa: E402
import kanji_text  # noqa: E402

COUNT = 384  # characters with a cost of their own
QUARTERS = 4  # cost units per bit
CAP = 255
# Weights of the katakana and of the hiragana (written in katakana) in the half-width runs.
# Any share of hiragana makes short EUC-JP kanji read as half-width words (the bench's
# accuracy run shows it), so the runs are counted over the katakana alone.
KATAKANA_WEIGHT = 1
HIRAGANA_WEIGHT = 0

# The cells that JIS X 0208 assigns in each row (1-based rows 1-94); the rows of the
# extensions (13, 89-92) have their own counts, and the guess reads no other row as EUC-JP.
ASSIGNED = {1: 94, 2: 53, 3: 62, 4: 83, 5: 86, 6: 48, 7: 66, 8: 32, 13: 83, 84: 6}
for _row in range(16, 84):
    ASSIGNED[_row] = 94
ASSIGNED[47] = 51
for _row in range(89, 93):
    ASSIGNED[_row] = 94


@functools.lru_cache(maxsize=None)
def jis_of(ch):
    """(row, cell) of a JIS X 0208 character, 1-based, or None."""
    try:
        b = ch.encode("euc_jp")
    except UnicodeEncodeError:
        return None
    if len(b) == 2 and b[0] >= 0xA1:
        return b[0] - 0xA0, b[1] - 0xA0
    return None


@functools.lru_cache(maxsize=None)
def is_jis_x0212(ch):
    try:
        return len(ch.encode("euc_jp")) == 3
    except UnicodeEncodeError:
        return False


@functools.lru_cache(maxsize=None)
def half_width_bytes(ch):
    """The Shift_JIS half-width bytes of a katakana or mark, or None."""
    half = kanji_text.to_half_width(ch)
    if half is None or half == ch:
        return None
    return half.encode("cp932")


# Character classes of the guess's readings; kconv.cpp's char_class has the same numbers.
ASCII, HIRAGANA, KATAKANA, SMALL, MARK, LONG, KANJI, PUNCT, LETTER, OTHER = range(10)
CLASSES = 10


def half_class(b):
    if b <= 0xA5:
        return PUNCT
    if 0xA7 <= b <= 0xAF:
        return SMALL
    if b == 0xB0:
        return LONG
    if b >= 0xDE:
        return MARK
    return KATAKANA


def jis_class(row, cell):
    if row == 4:
        return HIRAGANA
    if row == 5:
        return KATAKANA
    if row == 1 and cell == 28:
        return LONG
    if row >= 16:
        return KANJI
    if row <= 2:
        return PUNCT
    if row in (3, 6, 7):
        return LETTER
    return OTHER


def reading_classes(text):
    """The classes of a line as the guess reads it, one for each character, and the half-width
    bytes (or None) beside them; the katakana of half=True lines are half-width."""
    out = []
    for ch in text:
        if ord(ch) < 0x80:
            out.append((ASCII, None))
            continue
        b = ch.encode("cp932", errors="ignore") if "\uff61" <= ch <= "\uff9f" else None
        if b:
            out.append((half_class(b[0]), b[0]))
            continue
        code = jis_of(ch)
        out.append((jis_class(*code) if code else OTHER, None))
    return out


def cost(count, total):
    if count <= 0:
        return CAP
    return min(CAP, int(round(-math.log2(count / total) * QUARTERS)))


def main():
    output = gentable.output_path("kana_freq.h")
    chars = {}
    total = 0
    x0212 = 0
    pages = 0
    for _, lines in kanji_text.man_pages("1"):
        pages += 1
        for line in lines:
            for ch in line:
                if ord(ch) < 0x80:
                    continue
                total += 1
                if "\uff61" <= ch <= "\uff9f":
                    ch = unicodedata.normalize("NFKC", ch)
                code = jis_of(ch)
                if code is not None:
                    chars[code] = chars.get(code, 0) + 1
                elif is_jis_x0212(ch):
                    x0212 += 1
    # Class transitions, over the text as it is and with its katakana half-width, as the two
    # readings of a sample see them: the cost of a class after another less its own cost.
    pairs = [[0.5] * CLASSES for _ in range(CLASSES)]
    # Half-width katakana after half-width katakana: 0 stands for the start and the end of a run.
    half_pairs = [[0] * 64 for _ in range(64)]
    for _, lines in kanji_text.man_pages("1"):
        for line in lines:
            for text, weight in ((line, 0), (kanji_text.to_half_width(line), KATAKANA_WEIGHT),
                                 (kanji_text.to_half_width(line, hiragana=True), HIRAGANA_WEIGHT)):
                if text is None:
                    continue
                prev = ASCII
                prev_half = 0
                for c, b in reading_classes(text):
                    pairs[prev][c] += 1
                    prev = c
                    if b is not None:
                        half_pairs[prev_half][b - 0xA0] += weight
                        prev_half = b - 0xA0
                    elif prev_half:
                        half_pairs[prev_half][0] += weight
                        prev_half = 0
                pairs[prev][ASCII] += 1
                if prev_half:
                    half_pairs[prev_half][0] += weight
    if total == 0:
        sys.exit("mkkanafreq: no text in /usr/share/man/ja/man1 (apt-get install manpages-ja)")

    ranked = sorted(chars.items(), key=lambda kv: (-kv[1], kv[0]))[:COUNT]
    listed = dict(ranked)
    rows = []
    for row in range(1, 95):
        rest = sum(n for (r, _), n in chars.items() if r == row and (r, _) not in listed)
        cells = ASSIGNED.get(row, 0) - sum(1 for (r, _) in listed if r == row)
        # Half a count for a row never seen, so that it is rare but not impossible.
        rows.append(cost(max(rest, 0.5) / max(cells, 1), total) if row in ASSIGNED else CAP)

    entries = sorted(listed)
    starts = [0] * 95
    for row in range(1, 95):
        starts[row] = sum(1 for (r, _) in entries if r < row)
    starts.append(len(entries))

    def block(values, per_line, width):
        return gentable.block(values, per_line, "{:>%d}" % width)

    all_pairs = sum(map(sum, pairs))
    share = [sum(pairs[a][b] for a in range(CLASSES)) / all_pairs for b in range(CLASSES)]
    adjust = []
    for a in range(CLASSES):
        after = sum(pairs[a])
        for b in range(CLASSES):
            adjust.append(int(round(QUARTERS * (math.log2(share[b]) - math.log2(pairs[a][b] / after)))))
    # A pair never seen gets a share of the next byte's own frequency (two counts' worth).
    seen = [sum(half_pairs[a][b] for a in range(64)) for b in range(64)]
    all_seen = sum(seen)
    half_costs = []
    for a in range(64):
        after = sum(half_pairs[a])
        for b in range(64):
            own = (seen[b] + 0.5) / (all_seen + 32)
            half_costs.append(min(CAP, int(round(-QUARTERS * math.log2((half_pairs[a][b] + 2 * own) / (after + 2))))))
    text = f"""// Generated by tools/mkkanafreq.py from section 1 of manpages-ja {gentable.package_version("manpages-ja", required=False)}
// ({pages} pages, {total} characters); do not edit. Costs are -log2 of a character's share of
// the counted text in quarter bits, at most {CAP}: the guess adds them up over each reading of
// a sample, and the cheaper reading is the more likely Japanese text.
#pragma once

namespace kana_freq {{

// clang-format off

constexpr int CAP = {CAP};

// The {len(entries)} most frequent characters as (row << 8 | cell), 1-based, ascending, and their costs.
constexpr unsigned short CHAR_CODE[{len(entries)}] = {{
{block([r << 8 | c for r, c in entries], 10, 5)}
}};
constexpr unsigned char CHAR_COST[{len(entries)}] = {{
{block([cost(listed[e], total) for e in entries], 16, 3)}
}};

// CHAR_CODE[ROW_START[r] .. ROW_START[r + 1]) are the listed characters of row r (1-94).
constexpr unsigned short ROW_START[96] = {{
{block(starts, 16, 3)}
}};

// The cost of any other character of row r, at ROW_COST[r - 1].
constexpr unsigned char ROW_COST[94] = {{
{block(rows, 16, 3)}
}};

// Any character of JIS X 0212 (EUC-JP 0x8F and two bytes), all of them together counted
// as one row of 94 cells.
constexpr int X0212_COST = {cost(max(x0212, 0.5) / 94, total)};

// Classes of characters: 0 ASCII (and the start and end of the sample), 1 hiragana,
// 2 katakana, 3 small half-width katakana, 4 half-width voicing marks, 5 the long vowel mark,
// 6 kanji, 7 punctuation and symbols, 8 full-width Latin, Greek and Cyrillic, 9 others.
constexpr int CLASSES = {CLASSES};

// What a class costs after another beyond its own share: CLASS_AFTER[previous * CLASSES + next].
constexpr signed char CLASS_AFTER[{CLASSES * CLASSES}] = {{
{block(adjust, 10, 3)}
}};

// A run of half-width katakana (0xA1-0xDF), counted as the katakana of the text: the cost of a
// byte after the one before it, at HALF_AFTER[(previous - 0xA0) * 64 + byte - 0xA0], where
// 0 stands for the start and the end of the run.
constexpr unsigned char HALF_AFTER[4096] = {{
{block(half_costs, 16, 3)}
}};

// clang-format on

}} // namespace kana_freq
"""
    gentable.write(output, text)


if __name__ == "__main__":
    main()
