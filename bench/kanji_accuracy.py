#!/usr/bin/env python3
"""The accuracy corpus of the post's code, and its tables (bench/kanji_accuracy.sh).

    kanji_accuracy.py corpus OUT [EVERY]   real lines, one per line: "text<TAB>line" or "half<TAB>line"
    kanji_accuracy.py table BEFORE AFTER NKF BASE   the table from the two harnesses' results and nkf's
    kanji_accuracy.py edges BEFORE AFTER BASE       the documented cases that the two convert otherwise

The lines come from Debian packages (tools/kanji_text.py names them and their licences):
sections 4 to 8 of manpages-ja and the Japanese message catalogs of a fixed list of packages
that are installed. Section 1 made the guess's frequency table and stays out. Each line gives
itself and its clauses (split at Japanese punctuation and spaces), so that the short buckets
hold real names and words too. The half-width lines are the katakana words of those lines and
the lines made only of katakana and ASCII, with the katakana in half-width form, and the
hiragana words of those lines written in half-width katakana, as the readings of names are. EVERY keeps
every EVERY-th line only (a short run).
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import kanji_text  # noqa: E402

CATALOGS = ["coreutils", "bash", "dpkg", "apt", "libapt-pkg6.0", "grep", "findutils", "diffutils", "tar",
            "sed", "gettext-runtime", "gettext-tools", "man-db", "make", "binutils", "ld", "bfd", "gas",
            "shadow", "Linux-PAM", "libc", "systemd", "glib20", "gtk30", "wget", "psmisc", "adduser"]

_CLAUSE = re.compile(r"[\s、。，．「」『』（）()【】\[\]:：;；,]+")
_KATAKANA = re.compile(r"[\u30a1-\u30fa\u30fc\u30fb]+")
_HIRAGANA = re.compile(r"[\u3041-\u3096\u30fc]+")
_HALF_OK = re.compile(r"^[\x20-\x7e\uff61-\uff9f]+$")


def corpus(out, every):
    sources = [("manpages-ja man4-8", [l for _, ls in kanji_text.man_pages("45678") for l in ls])]
    for name in CATALOGS:
        lines = kanji_text.catalog(name)
        if lines:
            sources.append((name + ".mo", lines))
    seen = set()
    texts = []
    halves = []
    natives = []
    for _, lines in sources:
        for line in lines:
            pieces = [line] + [p for p in _CLAUSE.split(line) if p != line]
            for p in pieces:
                if p and kanji_text.has_japanese(p) and p not in seen:
                    seen.add(p)
                    texts.append(p)
            words = _KATAKANA.findall(line) + ([line] if _KATAKANA.search(line) else [])
            words = [(w, False) for w in words] + [(w, True) for w in _HIRAGANA.findall(line) if len(w) > 1]
            for word, hiragana in words:
                half = kanji_text.to_half_width(word, hiragana)
                if half and _HALF_OK.match(half) and ("h", half) not in seen:
                    seen.add(("h", half))
                    (natives if hiragana else halves).append(half)
    with open(out, "w", encoding="utf-8") as f:
        for k, t in enumerate(texts):
            if k % every == 0:
                f.write("text\t" + t + "\n")
        for k, t in enumerate(halves):
            if k % every == 0:
                f.write("half\t" + t + "\n")
        for k, t in enumerate(natives):
            if k % every == 0:
                f.write("native\t" + t + "\n")
    names = ", ".join(n for n, _ in sources)
    print(f"kanji accuracy: {len(texts) // every} lines, {len(halves) // every} + {len(natives) // every} "
          f"half-width lines from {names}",
          file=sys.stderr)


NKF_FAMILY = {
    "Shift_JIS": "CP932", "CP932": "CP932", "Windows-31J": "CP932",
    "EUC-JP": "EUC-JP", "CP51932": "EUC-JP", "eucJP-ms": "EUC-JP",
    "ISO-2022-JP": "ISO-2022-JP",
    "UTF-8": "UTF-8",
}
BUCKETS = ["1-10", "11-30", "31-100", "101-500"]
FAMILIES = ["CP932", "EUC-JP", "ISO-2022-JP", "CP932_half-width", "CP932_half-native", "UTF-8", "UTF-8_half-width",
            "UTF-8_half-native"]
POSTS = ["alone", "message", "mark"]


def read_results(path):
    """{index: (family, bucket, ascii_only, [ok of each post])}"""
    rows = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            index, family, bucket, ascii_only, *oks = line.split()
            rows[index] = (family, bucket, ascii_only, [int(ok) for ok in oks])
    return rows


def table(results_base, results, nkf_out, base):
    guesses = {}
    with open(nkf_out, encoding="ascii", errors="replace") as f:
        for line in f:
            name, _, code = line.rstrip("\n").partition(": ")
            guesses[os.path.basename(name)] = code.split(" ")[0]
    before = read_results(results_base)
    after = read_results(results)
    if before.keys() != after.keys():
        sys.exit("kanji accuracy: the two harnesses read the corpus into different lines")
    counts = {}
    for index, (family, bucket, ascii_only, oks) in after.items():
        code = guesses.get(index, "?")
        want = family.split("_")[0]
        nkf_ok = NKF_FAMILY.get(code) == want or (code == "ASCII" and ascii_only == "1")
        c = counts.setdefault((family, bucket), [0] * (2 + 2 * len(POSTS)))
        c[0] += 1
        for k in range(len(POSTS)):
            c[1 + 2 * k] += before[index][3][k]
            c[2 + 2 * k] += oks[k]
        c[-1] += int(nkf_ok)
    print("Post's code: share of lines that arrive as the explicit code converts them, "
          f"{base} (before) and this tree (after)")
    print("  alone: the line is the post's only field; message: the line is the name beside a "
          "Japanese message;")
    print("  mark: the post carries the form's mark field; nkf: nkf --guess of the line alone")
    head = f"{'family':<18} {'bytes':>8} {'lines':>6}"
    for post in POSTS:
        head += f" {post + ' before':>15} {'after':>7}"
    print(head + f" {'nkf':>7}")
    for family in FAMILIES:
        for bucket in BUCKETS:
            c = counts.get((family, bucket))
            if not c:
                continue
            n = c[0]
            row = f"{family:<18} {bucket:>8} {n:>6}"
            for k in range(len(POSTS)):
                row += f" {100 * c[1 + 2 * k] / n:>14.2f}% {100 * c[2 + 2 * k] / n:>6.2f}%"
            print(row + f" {100 * c[-1] / n:>6.2f}%")


def edges(edges_base, edges_new, base):
    with open(edges_base, encoding="utf-8") as f:
        before = [line.rstrip("\n").split("\t") for line in f]
    with open(edges_new, encoding="utf-8") as f:
        after = [line.rstrip("\n").split("\t") for line in f]
    print(f"Documented cases, each a post's only field, that convert otherwise than on {base}:")
    for (what, given, was), (_, _, now) in zip(before, after):
        if was != now:
            print(f"  {what:<32} {given} -> {now} (was {was})")


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "corpus":
        corpus(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    elif len(sys.argv) == 6 and sys.argv[1] == "table":
        table(*sys.argv[2:6])
    elif len(sys.argv) == 5 and sys.argv[1] == "edges":
        edges(*sys.argv[2:5])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
