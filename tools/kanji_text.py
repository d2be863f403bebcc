"""Japanese text from Debian packages, for the kanji code guess's frequency table
(tools/mkkanafreq.py) and for the accuracy corpus of the bench (bench/kanji_corpus.py).

Sources, each under its package's own licence (see /usr/share/doc/PKG/copyright):
  manpages-ja   the Japanese manual pages, /usr/share/man/ja/manN/*.gz; translations that
                keep the licences of the original pages, all free to redistribute
  gettext .mo   the Japanese message catalogs of installed packages,
                /usr/share/locale/ja/LC_MESSAGES/*.mo (GPL or LGPL, as their packages)
Only statistics of the text (the frequency table) are committed; the lines themselves are
taken at bench time from the installed packages.
"""

import functools
import glob
import gzip
import os
import re
import subprocess

MAN_ROOT = "/usr/share/man/ja"
MO_ROOT = "/usr/share/locale/ja/LC_MESSAGES"

# Macros whose arguments are text that the page shows.
_TEXT_MACROS = {"SH", "SS", "B", "I", "BR", "BI", "IB", "IR", "RB", "RI", "IP", "TP", "HP", "Nm", "Nd", "Dt"}
_ESCAPES = [
    (re.compile(r"\\f\[[^\]]*\]|\\f\([A-Za-z0-9]{2}|\\f[A-Za-z0-9]"), ""),
    (re.compile(r"\\\*\[[^\]]*\]|\\\*\([A-Za-z0-9]{2}|\\\*[A-Za-z0-9]"), ""),
    (re.compile(r"\\\([A-Za-z0-9]{2}"), ""),
    (re.compile(r"\\s[+-]?\d+"), ""),
    (re.compile(r"\\[&|^,/%c:]"), ""),
    (re.compile(r"\\[-e0 ~]"), lambda m: {"\\-": "-", "\\e": "\\"}.get(m.group(0), " ")),
]


def has_japanese(s):
    return any("\u3000" <= ch <= "\u9fff" or "\uff00" <= ch <= "\uffef" for ch in s)


def _roff_text(raw):
    """The text lines of one manual page's roff source."""
    for line in raw.splitlines():
        if line.startswith(('.\\"', "'\\\"", '\\"')):
            continue
        if line.startswith((".", "'")):
            parts = line[1:].split(None, 1)
            if not parts or parts[0] not in _TEXT_MACROS or len(parts) < 2:
                continue
            line = parts[1].replace('"', "")
        for pattern, repl in _ESCAPES:
            line = pattern.sub(repl, line)
        line = line.strip()
        if line and has_japanese(line):
            yield line


def _decode(data):
    for code in ("utf-8", "euc_jp"):
        try:
            return data.decode(code)
        except UnicodeDecodeError:
            pass
    return None


# The packages whose Japanese manual pages are the corpus: manpages-ja and the few others that
# every machine building this has (nkf, vim's xxd, the base system's). Other packages put pages
# into the same directories (dpkg-dev, debhelper...), and a corpus that grew with whatever else
# is installed would make the tables and figures depend on the machine.
CORPUS_PACKAGES = ("manpages-ja", "nkf", "xxd", "vim-common", "vim-runtime", "apt", "base-passwd", "passwd", "man-db",
                   "login", "dpkg", "dpkg-dev", "debianutils")


@functools.lru_cache(maxsize=None)
def _package_pages():
    owned = set()
    for package in CORPUS_PACKAGES:
        try:
            out = subprocess.run(["dpkg-query", "-L", package], capture_output=True, check=True).stdout.decode()
        except (OSError, subprocess.CalledProcessError):
            continue
        owned.update(line for line in out.splitlines() if line.endswith(".gz"))
    return frozenset(owned)


def man_pages(sections):
    """(name, lines) of each manual page of manpages-ja in the given sections, sorted by path."""
    owned = _package_pages()
    for section in sections:
        for path in sorted(glob.glob(os.path.join(MAN_ROOT, "man" + section, "*.gz"))):
            # An alternative's link (vi, editor) is a page of the package it leads to.
            if path not in owned and os.path.realpath(path) not in owned:
                continue
            try:
                with gzip.open(path, "rb") as f:
                    text = _decode(f.read())
            except OSError:
                continue
            if text is not None:
                yield os.path.relpath(path, MAN_ROOT), list(_roff_text(text))


_PO_STRING = re.compile(r'^(?:msgstr(?:\[\d+\])?\s+)?"(.*)"\s*$')


def _po_unescape(s):
    return re.sub(r'\\(.)', lambda m: {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}.get(m.group(1), m.group(1)), s)


def catalog(name):
    """The translated lines of one Japanese message catalog, or None when it is not installed."""
    path = os.path.join(MO_ROOT, name + ".mo")
    if not os.path.exists(path):
        return None
    po = subprocess.run(["msgunfmt", path], capture_output=True, check=True).stdout.decode("utf-8", "replace")
    lines = []
    current = None
    for raw in po.splitlines():
        if raw.startswith("msgstr"):
            current = []
        elif not raw.startswith('"'):
            if current is not None:
                lines.extend(_po_unescape("".join(current)).split("\n"))
            current = None
            continue
        m = _PO_STRING.match(raw)
        if current is not None and m:
            current.append(m.group(1))
    if current is not None:
        lines.extend(_po_unescape("".join(current)).split("\n"))
    return [s.strip() for s in lines if s.strip() and has_japanese(s)]


# Half-width katakana and their full-width forms: the guess counts a half-width character as
# its full-width one.
@functools.lru_cache(maxsize=None)
def half_width_map():
    import unicodedata

    full_to_half = {}
    for cp in range(0xFF61, 0xFFA0):
        ch = chr(cp)
        full_to_half[unicodedata.normalize("NFKC", ch)] = ch
    return full_to_half


def to_half_width(s, hiragana=False):
    """s with its katakana (and the marks 。「」、・ー) as half-width katakana, and its hiragana
    too when hiragana is set (the readings of names and native words are written so); None when
    some kana has no half-width form."""
    import unicodedata

    table = half_width_map()
    out = []
    for ch in s:
        if hiragana and "\u3041" <= ch <= "\u3096":
            ch = chr(ord(ch) + 0x60)
        if ch in table:
            out.append(table[ch])
            continue
        if "\u30a1" <= ch <= "\u30fa":
            base = unicodedata.normalize("NFD", ch)
            if len(base) == 2 and base[0] in table and base[1] in ("\u3099", "\u309a"):
                out.append(table[base[0]] + ("\uff9e" if base[1] == "\u3099" else "\uff9f"))
                continue
            return None
        out.append(ch)
    return "".join(out)
