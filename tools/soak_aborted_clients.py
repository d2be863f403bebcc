#!/usr/bin/env python3
"""Posts through lighttpd whose clients go away 0-6 ms after sending, in both rewrite modes.

lighttpd sends SIGTERM to a CGI program whose client went away. A post already being written
must still be written whole: afterwards every board is whole (each message line complete, none
joined to another), no temporary file is left, and every post that was confirmed to a client
that stayed is on the board once.

Usage: soak_aborted_clients.py BBS_CGI [POSTS_PER_MODE]   (default 4000; run as root)
Prints one line of figures per mode; exits 1 on any torn board, 77 when it cannot run here.
"""
import fcntl
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOARD = "vovadovu.ini"
TMP = ".vovadovu.ini.tmp"
LINE_TAIL = b"</EM></FONT>"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def post_request(port, text):
    body = ("name=k&email=&homepage=&message=%s&cookie=havenotit" % text).encode()
    return (b"POST /bbs.cgi?post HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: %d\r\nConnection: close\r\n\r\n" % (port, len(body))) + body


def send(port, data, drop_after_ms):
    """Sends the request; closes with a reset after drop_after_ms, or reads the whole answer (None)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(data)
    if drop_after_ms is not None:
        time.sleep(drop_after_ms / 1000.0)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
        return b""
    chunks = []
    while True:
        c = s.recv(65536)
        if not c:
            break
        chunks.append(c)
    s.close()
    return b"".join(chunks)


def read_board(path):
    """The board as the program's readers see it: under a shared lock (a rewrite in place of a
    post whose client went away may still be running, and holds the exclusive lock)."""
    with open(path, "rb") as f:
        fcntl.flock(f, fcntl.LOCK_SH)
        return f.read()


def torn_lines(board):
    head, sep, rest = board.partition(b"\nmessage lines:\n")
    if not sep:
        return ["the board lost its marker"]
    bad = []
    for line in rest.split(b"\n")[:-1]:
        if not line.startswith(b"*") or not line.endswith(LINE_TAIL):
            bad.append(line[:60])
    if rest and not rest.endswith(b"\n"):
        bad.append(b"no line break at the end")
    if b"\0" in board:
        bad.append(b"a NUL byte")
    return bad


def run_mode(cgi, lighttpd, in_place, posts, rng):
    tmp = tempfile.mkdtemp(prefix="bbs-abort-")
    os.chmod(tmp, 0o755)
    board, run = os.path.join(tmp, "board"), os.path.join(tmp, "run")
    port = free_port()
    conf = subprocess.run([os.path.join(ROOT, "serve", "serve.sh"), "--prepare", "lighttpd", str(port), board, run, cgi],
                          check=True, capture_output=True, text=True).stdout.strip().splitlines()[-1]
    server = subprocess.Popen([lighttpd, "-D", "-f", conf], stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                send(port, b"GET /bbs.cgi HTTP/1.0\r\n\r\n", None)
                break
            except OSError:
                time.sleep(0.05)
        path = os.path.join(board, BOARD)
        st = os.stat(path)
        with open(path, "rb") as f:
            text = f.read().replace(b"max=50\n", b"max=4970\n")
        text += b"".join(b"*old-%d %s </EM></FONT>\n" % (k, b"o" * 80) for k in range(300))
        with open(path, "wb") as f:
            f.write(text)
        os.chown(path, st.st_uid, st.st_gid)
        if in_place:
            # The server's user may write the board but not the directory: rewrites go in place.
            os.chmod(path, 0o666)
            os.chown(board, 0, 0)
            os.chmod(board, 0o755)
        dropped = confirmed = kept = tmp_seen = 0
        stored_dropped = set()
        torn_after = []
        tokens = []  # confirmed since the last check: older messages may have made room since
        for k in range(posts):
            token = "a%d" % k
            if k % 10 == 9:
                reply = send(port, post_request(port, token), None)
                if b"200 OK" in reply.split(b"\r\n", 1)[0]:
                    confirmed += 1
                    tokens.append(token)
            else:
                send(port, post_request(port, token), rng.uniform(0.0, 6.0))
                dropped += 1
            if k % 100 == 98 or k == posts - 1:
                time.sleep(0.05)
                # Right after a dropped post: a temporary file here is one it left behind.
                tmp_seen += os.path.exists(os.path.join(board, TMP))
                send(port, b"GET /bbs.cgi HTTP/1.0\r\n\r\n", None)  # the next request finds what is left
                board_now = read_board(path)
                bad = torn_lines(board_now)
                if bad:
                    torn_after.append((k, bad[:2]))
                kept += sum(1 for t in tokens if board_now.count(b"<TR><TD>" + t.encode() + b"<BR>") == 1)
                stored_dropped.update(j for j in range(max(0, k - 120), k + 1)
                                      if j % 10 != 9 and b"<TR><TD>a%d<BR>" % j in board_now)
                tokens = []
        time.sleep(0.5)
        send(port, b"GET /bbs.cgi HTTP/1.0\r\n\r\n", None)
        bad = torn_lines(read_board(path))
        left_tmp = os.path.exists(os.path.join(board, TMP))
        mode = "in place" if in_place else "by rename"
        print("aborted clients through lighttpd, %s: %d posts dropped 0-6 ms after sending (%d of them stored), "
              "%d confirmed and %d of those kept; torn at %d of %d checks, final board %s; temporary file left at %d "
              "checks%s" % (mode, dropped, len(stored_dropped), confirmed, kept, len(torn_after), (posts + 99) // 100,
                            "torn" if bad else "whole", tmp_seen, " and at the end" if left_tmp else ""))
        for k, lines in torn_after[:5]:
            print("  torn after post %d: %r" % (k, lines))
        return not bad and not torn_after and not left_tmp and not tmp_seen and kept == confirmed
    finally:
        server.terminate()
        server.wait(timeout=10)
        if os.environ.get("KEEP"):
            print("  kept", tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    cgi = os.path.abspath(sys.argv[1])
    posts = int(sys.argv[2]) if len(sys.argv) > 2 else 4000
    lighttpd = shutil.which("lighttpd") or "/usr/sbin/lighttpd"
    if not os.access(lighttpd, os.X_OK) or os.geteuid() != 0:
        print("SKIPPED: needs root and lighttpd")
        return 77
    rng = random.Random(20261222)
    ok = True
    for in_place in (True, False):
        ok = run_mode(cgi, lighttpd, in_place, posts, rng) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
