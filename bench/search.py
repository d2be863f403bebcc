#!/usr/bin/env python3
"""The word search and the archive's pages against their floors, by CGI (bench/search.sh).

    bench/search.py BUILD_DIR [MESSAGES ...]       (default: 10000 300000)

For each size, a board "arch" whose archive holds that many messages, in parts of 10,000 (one a
month, going back from 2026-12), each line made from one that the program itself wrote for a
real post (its name and text cells changed, a number put in front), the board's record line
naming the parts as a post that moves messages writes it. Then:

  search  the whole search for each word of WORDS (every page, following the page's link to the
          next one until there is none), against `LC_ALL=C grep -F -c WORD` over the same raw
          files (the board and the parts); both run as processes from here, each round's times
          the sum of its requests'. The hits counted by both are printed side by side (a line
          that is no message, such as the board's settings, is grep's only).
  pages   views per second of a part's page and the archive index against the board page's,
          by hyperfine (the program as CGI, its command line and environment as a server gives).

BENCH_SEARCH_ROUNDS (5) the rounds, BENCH_SEARCH_RUNS (200) hyperfine's runs per page.
"""

import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PART_MESSAGES = 10000
KANJI_MARK = b"\x8a\xbf\x8e\x9a"  # the form's hidden field, which tells the code of the words
# A word placed in one message of a thousand, a corpus word in about one of eight, and an ASCII
# word in one of a thousand (for the look at the bytes, an ASCII letter is in every line).
RARE = "満開宣言"
ASCII = "zebra"
WORDS = [RARE, "天気", ASCII]

ENV = {
    "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
    "REMOTE_ADDR": "127.0.0.1",
    "SCRIPT_NAME": "/bbs.cgi",
    "HTTP_USER_AGENT": "bench/1.0",
    "REQUEST_METHOD": "GET",
    "GATEWAY_INTERFACE": "CGI/1.1",
}


def pct(data):
    return "".join("%%%02X" % b for b in data)


def run(work, query):
    env = dict(ENV, QUERY_STRING=query)
    start = time.perf_counter()
    out = subprocess.run(["./bbs.cgi"], cwd=work, env=env, stdout=subprocess.PIPE, check=True).stdout
    return time.perf_counter() - start, out


def make_board(work, messages):
    """The board arch with an archive of that many messages; returns the raw files."""
    corpus = [line.encode("cp932") for line in open(os.path.join(ROOT, "tests/data/kanji_corpus.txt"), encoding="utf-8").read().split("\n") if line]
    for f in os.listdir(work):
        if f != "bbs.cgi":
            p = os.path.join(work, f)
            shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
    run(work, "")  # the default board, vovadovu.ini
    board = open(os.path.join(work, "vovadovu.ini"), "rb").read().replace(b"\nmax=50\n", b"\nmax=20\n")
    open(os.path.join(work, "arch.ini"), "wb").write(board)
    body = ("name=%s&email=&homepage=http%%3A%%2F%%2F&message=%s&cookie=havenotit"
            % (pct(b"\x8e\x52\x93\x63"), pct(b"\r\n".join(corpus[:3])))).encode()
    for _ in range(20):
        env = dict(ENV, REQUEST_METHOD="POST", CONTENT_TYPE="application/x-www-form-urlencoded", CONTENT_LENGTH=str(len(body)))
        subprocess.run(["./bbs.cgi", "post", "arch"], cwd=work, env=env, input=body, stdout=subprocess.DEVNULL, check=True)
    board = open(os.path.join(work, "arch.ini"), "rb").read()
    lines = board.split(b"\n")
    template = lines[lines.index(b"message lines:") + 1]
    name_open, name_close = b'BGCOLOR="#E8FFEE"><FONT SIZE="+1">', b"</FONT></TD>"
    text_open, text_close = b'BGCOLOR="#FFFFFF"><TR><TD>', b"</TD></TR></TABLE>"
    a = template.index(name_open) + len(name_open)
    b = template.index(name_close, a)
    c = template.index(text_open, b) + len(text_open)
    d = template.index(text_close, c)
    pieces = (template[1:a], template[b:c], template[d:])
    names = [n.encode("cp932") for n in ["山田", "佐藤", "ゲスト", "名無しさん", "taro", "ｶﾀｶﾅ"]]
    rng = random.Random(20270101)
    archive = os.path.join(work, ".arch.archive")
    os.mkdir(archive)
    parts = []
    number = 1
    year, month = 2026, 12
    count = (messages + PART_MESSAGES - 1) // PART_MESSAGES
    months = []
    for _ in range(count):
        months.append("%04d-%02d" % (year, month))
        year, month = (year, month - 1) if month > 1 else (year - 1, 12)
    for k, name in enumerate(reversed(months)):  # the oldest part first, as the numbers run
        n = min(PART_MESSAGES, messages - k * PART_MESSAGES)
        out = bytearray()
        for _ in range(n):
            text = b"<BR>".join(rng.choice(corpus) for _ in range(rng.randint(1, 3)))
            if rng.randrange(1000) == 0:
                text += ("<BR>" + RARE).encode("cp932")
            if rng.randrange(1000) == 0:
                text += b" " + ASCII.encode()
            out += b"*<!--No.%d-->" % number + pieces[0] + rng.choice(names) + pieces[1] + text + pieces[2] + b"\n"
            number += 1
        open(os.path.join(archive, name + ".ini"), "wb").write(out)
        parts.append((name, len(out), n))
    record = b"archived=" + b" ".join(b"%s:%d:%d" % (n.encode(), size, m) for n, size, m in reversed(parts))
    board = board.replace(b"\nmessage lines:\n", b"\n" + record + b"\nmessage lines:\n", 1)
    open(os.path.join(work, "arch.ini"), "wb").write(board)
    return [os.path.join(work, "arch.ini")] + [os.path.join(archive, n + ".ini") for n, _, _ in reversed(parts)]


NEXT = re.compile(rb'&amp;from=([ab][0-9A-Za-z.\-]*)">')


def whole_search(work, word):
    """Every page of the search, in order: the requests' times and the messages found."""
    base = "board=arch&search=%s&kanji=%s" % (pct(word.encode("cp932")), pct(KANJI_MARK))
    times, found, cursor = [], 0, None
    while True:
        t, out = run(work, base + ("&from=" + cursor.decode() if cursor else ""))
        times.append(t)
        found += out.count(b'<TABLE BORDER="0" CELLSPACING="0" CELLPADDING="2">')
        m = NEXT.search(out)
        if m is None:
            return times, found
        cursor = m.group(1)


def grep(files, word):
    start = time.perf_counter()
    out = subprocess.run(["grep", "-F", "-c", word.encode("cp932")] + files, stdout=subprocess.PIPE,
                         env={"LC_ALL": "C", "PATH": ENV["PATH"]}).stdout
    return time.perf_counter() - start, sum(int(line.rsplit(b":", 1)[1]) for line in out.splitlines())


def quantile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def hyperfine(work, query, args, runs):
    export = os.path.join(work, "hyperfine.json")
    subprocess.run(["hyperfine", "-N", "--style", "none", "--warmup", "10", "--runs", str(runs), "--export-json", export,
                    "env QUERY_STRING=%s ./bbs.cgi %s" % (query, args)], cwd=work, check=True, stdout=subprocess.DEVNULL,
                   env=dict(ENV))
    return 1 / json.load(open(export))["results"][0]["median"]


def main():
    build = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build")
    sizes = [int(s) for s in sys.argv[2:]] or [10000, 300000]
    rounds = int(os.environ.get("BENCH_SEARCH_ROUNDS", "5"))
    runs = int(os.environ.get("BENCH_SEARCH_RUNS", "200"))
    work = tempfile.mkdtemp(prefix="bbs-search-bench.")
    try:
        shutil.copy(os.path.join(build, "bbs.cgi"), work)
        print("messages  MB     word        requests  found  grep  search ms  grep ms  ratio  p50 ms  p99 ms")
        pages = []
        for n in sizes:
            files = make_board(work, n)
            mb = sum(os.path.getsize(f) for f in files) / 1e6
            for word in WORDS:
                searches, greps, requests = [], [], []
                for r in range(rounds):  # in turn, the order alternating
                    for side in ("search", "grep") if r % 2 == 0 else ("grep", "search"):
                        if side == "search":
                            times, found = whole_search(work, word)
                            searches.append(sum(times))
                            requests += times
                        else:
                            t, counted = grep(files, word)
                            greps.append(t)
                s, g = statistics.median(searches), statistics.median(greps)
                print("%8d  %5.1f  %-10s  %8d  %5d  %4d  %9.1f  %7.1f  %5.1f  %6.1f  %6.1f" % (
                    n, mb, word, len(requests) // rounds, found, counted, s * 1e3, g * 1e3, s / g,
                    quantile(requests, 0.5) * 1e3, quantile(requests, 0.99) * 1e3))
            newest = "2026-12"
            board = hyperfine(work, "arch", "", runs)
            part = hyperfine(work, "board=arch&archive=%s&page=1" % newest, "", runs)
            index = hyperfine(work, "board=arch&archive=", "", runs)
            pages.append((n, board, part, index))
        print()
        print("messages  board page/s  part page/s  index/s  part/board  index/board")
        for n, board, part, index in pages:
            print("%8d  %12.0f  %11.0f  %7.0f  %10.2f  %11.2f" % (n, board, part, index, part / board, index / board))
    finally:
        if os.environ.get("BENCH_KEEP"):
            print("search bench: files kept in " + work, file=sys.stderr)
        else:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
