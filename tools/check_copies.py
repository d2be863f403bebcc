#!/usr/bin/env python3
"""Fails when a block of code is copied between two source files (make lint).

Runs the copy detector jscpd (tools/cpd, installed from the npm registry on first use) over the
given folders and reports every clone of at least MIN_TOKENS tokens whose two copies lie in
different files. Repeats inside one file (two decoders' loops, a read and a write loop) are
left to the reader of that file.
Usage: check_copies.py MIN_TOKENS FOLDER...
"""
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

here = Path(__file__).resolve().parent / "cpd"
root = here.parent.parent
jscpd = here / "node_modules" / ".bin" / "jscpd"
min_tokens = sys.argv[1]
folders = sys.argv[2:]

if not jscpd.exists():
    print("copies: installing jscpd from the npm registry into tools/cpd", flush=True)
    subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=here, check=True, timeout=300,
                   stdout=subprocess.DEVNULL)

with tempfile.TemporaryDirectory() as out:
    subprocess.run([str(jscpd), "--silent", "--min-tokens", min_tokens, "--reporters", "json", "--output", out,
                    # generated tables: their rows repeat by nature
                    "--ignore", "**/kana_freq.h,**/euc3_table.h,**/images_data.cpp,**/node_modules/**,**/corpus/**",
                    "--formats-exts", "cpp:cpp,h", *folders],
                   cwd=root, check=True, timeout=300, stdout=subprocess.DEVNULL)
    report = json.loads((Path(out) / "jscpd-report.json").read_text())

copies = [d for d in report.get("duplicates", []) if d["firstFile"]["name"] != d["secondFile"]["name"]]
for d in copies:
    a, b = d["firstFile"], d["secondFile"]
    print(f"copies: {a['name']}:{a['start']}-{a['end']} and {b['name']}:{b['start']}-{b['end']} "
          f"({d['lines']} lines)")
print(f"copies: {len(copies)} blocks of {min_tokens} tokens or more copied between files in {' '.join(folders)}")
sys.exit(1 if copies else 0)
