#!/usr/bin/env python3
"""Prints the benchmark's table of ratios from the files bench/run.sh left in RESULTS."""
import json
import statistics
import sys
from pathlib import Path

results = Path(sys.argv[1])
small_bytes, full_bytes, page_bytes = (int(a) for a in sys.argv[2:5])


def hyperfine(name, ours_prefix="./bbs.cgi"):
    """bbs.cgi's and the floor's times in ms, and their ratio, from the rounds of a pair: in each
    round the median run of each side (a process start now and then waits for the scheduler far
    longer than the work takes), then the median over the rounds."""
    ours, floor, ratios = [], [], []
    for path in results.glob(f"{name}.r*.json"):
        times = {("ours" if r["command"].startswith(ours_prefix) else "floor"): r["median"] * 1000
                 for r in json.loads(path.read_text())["results"]}
        ours.append(times["ours"])
        floor.append(times["floor"])
        ratios.append(times["ours"] / times["floor"])
    return statistics.median(ours), statistics.median(floor), statistics.median(ratios)


def count(name):
    return int((results / f"{name}.callgrind.count").read_text().split()[0])


def rps(name):
    return float((results / f"{name}.rps").read_text().split()[0])


rows = []


def fmt(value, unit):
    return f"{value:,.0f} {unit}" if unit == "req/s" else f"{value:.3f} {unit}" if unit == "ms" else f"{value:.1f} {unit}"


def row(what, ours, floor, unit, target, higher_is_better=False, ratio=None):
    ratio = ours / floor if ratio is None else ratio
    met = ratio >= target if higher_is_better else ratio <= target
    goal = f">= {target}" if higher_is_better else f"<= {target}"
    rows.append((what, fmt(ours, unit),
                 fmt(floor, unit),
                 f"{ratio:.2f}", goal, "yes" if met else "NO"))


for name, what in (("page_small", f"board page, 50 messages ({small_bytes:,} B board)"),
                   ("page_full", f"board page, full board ({full_bytes:,} B, max=4970)"),
                   ("admin_full", "admin message list, full board")):
    ours, floor, ratio = hyperfine(name)
    row(what, ours, floor, "ms", 1.15, ratio=ratio)
if list(results.glob("startup_shared.r*.json")):
    # The package's program against the static one (floor column): what the shared libraries
    # cost each CGI request; informative, FastCGI pays it once per process.
    ours, floor, ratio = hyperfine("startup_shared", "./shared/")
    row("board page, 50 messages, linked as the package (shared)", ours, floor, "ms", 3.5, ratio=ratio)
for name, what in (("post_small", "post to a board of 50 messages"),
                   ("post_small_dirsync", "  the same, floor also syncing the directory"),
                   ("post_full", "post to a nearly full board"),
                   ("post_full_dirsync", "  the same, floor also syncing the directory")):
    ours, floor, ratio = hyperfine(name)
    row(what, ours, floor, "ms", 1.2, ratio=ratio)
row(f"lighttpd + wrk, board page ({page_bytes:,} B), run 1", rps("rps_board"), rps("rps_floor"), "req/s", 0.9, True)
row(f"lighttpd + wrk, board page ({page_bytes:,} B), run 2", rps("rps_board2"), rps("rps_floor2"), "req/s", 0.9, True)

bench = {b["name"]: b for b in json.loads((results / "inprocess.json").read_text())["benchmarks"]}


def ns(name):
    b = bench[name]
    if b.get("error_occurred"):
        sys.exit(f"bench: {name}: {b.get('error_message')}")
    return b["real_time"] if b["time_unit"] == "ns" else b["real_time"] * {"us": 1e3, "ms": 1e6}[b["time_unit"]]


for what, ours, theirs in (("kf_convert, 60 KB EUC-JP (against iconv)", "BM_kf_convert_euc", "BM_iconv_euc"),
                           ("kf_convert, 60 KB JIS (against iconv)", "BM_kf_convert_jis", "BM_iconv_jis")):
    row(what, ns(ours) / 1000, ns(theirs) / 1000, "us", 1.0)

widths = [max(len(r[i]) for r in rows + [("what", "bbs.cgi", "floor", "ratio", "target", "met")]) for i in range(6)]
header = ("what", "bbs.cgi", "floor", "ratio", "target", "met")
print()
print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
print("  ".join("-" * w for w in widths))
for r in rows:
    print("  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))))

admin = hyperfine("admin_full")
digests = ns("BM_encode64_board") / 1e6
print()
print(f"The admin list makes one digest of every message line ({bench['BM_encode64_board']['lines']:.0f} lines here),")
print(f"which takes {digests:.3f} ms in-process and which no floor does: without it the list would be")
print(f"{admin[0] - digests:.3f} ms, {(admin[0] - digests) / admin[1]:.2f} times its floor.")
print()
print("in-process, Google Benchmark:")
print(f"  encode64 of a 1 KB line            {ns('BM_encode64_1k'):10.0f} ns")
print(f"  message line of a 6000-byte message {ns('BM_message_line_6000') / 1000:9.1f} us")
print()
print("instructions (callgrind, whole process, user space):")
for name, what in (("ir_page_full", "board page, full board"), ("ir_floor_page", "  floor: read and write the board"),
                   ("ir_post_full", "post, nearly full board"), ("ir_floor_rewrite", "  floor: safe rewrite")):
    print(f"  {what:36} {count(name):12,}")
