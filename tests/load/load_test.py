#!/usr/bin/env python3
"""Load test through lighttpd: readers hammer the board page while posters post.

Usage: tests/load/load_test.py PATH_TO_BBS_CGI [SECONDS] [READERS] [POSTERS]
(defaults: 30 seconds, 16 readers, 4 posters). Bounded: every client stops after SECONDS,
and the posters pace themselves (one post every half second each) so that the board stays
under the 300000 bytes that are ever read, where the oldest messages would start to go.

Checks: every response is complete and not an error; every post that got the confirmation
page is on the board afterwards, exactly once. Prints requests served, posts sent, posts
kept and errors, then "N passed, M failed". Exit 77 when lighttpd is missing and we are
not root (skipped), 1 on any failure.
"""
import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CONFIRMED = "\x93o\x98^\x82\xb5\x82\xdc\x82\xb5\x82\xbd.".encode("latin-1")  # 登録しました.


def find_lighttpd():
    for p in (shutil.which("lighttpd"), "/usr/sbin/lighttpd"):
        if p and os.access(p, os.X_OK):
            return p
    if os.geteuid() == 0:
        subprocess.run(["apt-get", "install", "-y", "lighttpd"], stdout=subprocess.DEVNULL, check=False)
        if os.access("/usr/sbin/lighttpd", os.X_OK):
            return "/usr/sbin/lighttpd"
    print("*" * 60 + "\nSKIPPED: install the lighttpd package\n" + "*" * 60)
    sys.exit(77)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    headers = {"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {}
    conn.request(method, path, body=body, headers=headers)
    resp = conn.getresponse()
    data = resp.read()
    conn.close()
    return resp.status, data


def main():
    cgi = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    readers = int(sys.argv[3]) if len(sys.argv) > 3 else 16
    posters = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    lighttpd = find_lighttpd()
    tmp = tempfile.mkdtemp(prefix="bbs-load-")
    os.chmod(tmp, 0o755)
    board, run = os.path.join(tmp, "board"), os.path.join(tmp, "run")
    port = free_port()
    conf = subprocess.run([os.path.join(ROOT, "serve", "serve.sh"), "--prepare", "lighttpd", str(port), board, run, cgi],
                          check=True, capture_output=True, text=True).stdout.strip().splitlines()[-1]
    server = subprocess.Popen([lighttpd, "-D", "-f", conf], stderr=subprocess.DEVNULL)
    passed = failed = 0
    try:
        for _ in range(100):
            try:
                request(port, "GET", "/bbs.cgi")
                break
            except OSError:
                time.sleep(0.05)
        # A board that keeps (nearly) every post: max=4970.
        path = os.path.join(board, "vovadovu.ini")
        with open(path, "rb") as f:
            text = f.read()
        with open(path + ".new", "wb") as f:
            f.write(text.replace(b"max=50\n", b"max=4970\n"))
        shutil.copymode(path, path + ".new")
        st = os.stat(path)
        if os.geteuid() == 0:
            os.chown(path + ".new", st.st_uid, st.st_gid)
        os.rename(path + ".new", path)

        lock = threading.Lock()
        stats = {"requests": 0, "errors": 0, "posts": 0}
        confirmed = []
        errors = []
        deadline = time.monotonic() + seconds

        def note_error(what):
            with lock:
                stats["errors"] += 1
                if len(errors) < 10:
                    errors.append(what)

        def reader():
            while time.monotonic() < deadline:
                try:
                    status, data = request(port, "GET", "/bbs.cgi")
                except OSError as e:
                    note_error("read: %s" % e)
                    continue
                with lock:
                    stats["requests"] += 1
                if status != 200 or not data.endswith(b"</BODY></HTML>\n"):
                    note_error("board page: status %d, %d bytes, ends %r" % (status, len(data), data[-30:]))

        def poster(n):
            k = 0
            while time.monotonic() < deadline:
                token = "load-%d-%d" % (n, k)
                k += 1
                body = "name=p%d&email=&homepage=&message=%s&cookie=havenotit" % (n, token)
                with lock:
                    stats["posts"] += 1
                try:
                    status, data = request(port, "POST", "/bbs.cgi?post", body)
                except OSError as e:
                    note_error("post: %s" % e)
                    continue
                with lock:
                    stats["requests"] += 1
                if status == 200 and CONFIRMED in data:
                    with lock:
                        confirmed.append(token)
                else:
                    note_error("post: status %d, %r" % (status, data[-200:]))
                time.sleep(0.5)

        threads = [threading.Thread(target=reader) for _ in range(readers)]
        threads += [threading.Thread(target=poster, args=(n,)) for n in range(posters)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        with open(path, "rb") as f:
            final = f.read()
        kept = sum(1 for t in confirmed if final.count((t + "<BR>").encode()) == 1)
        checks = [
            ("no response was truncated or an error", stats["errors"] == 0),
            ("every confirmed post is on the board exactly once", kept == len(confirmed)),
            ("posts were made", len(confirmed) > 0),
        ]
        for name, ok in checks:
            print(("PASS: " if ok else "FAIL: ") + name)
            passed += ok
            failed += not ok
        for e in errors:
            print("  " + e)
        line = ("load: %d requests served in %.0fs by %d readers and %d posters; %d posts sent, %d kept; %d errors"
                % (stats["requests"], seconds, readers, posters, stats["posts"], kept, stats["errors"]))
        if os.environ.get("BBS_SUMMARY_DIR"):
            os.makedirs(os.environ["BBS_SUMMARY_DIR"], exist_ok=True)
            with open(os.path.join(os.environ["BBS_SUMMARY_DIR"], "load.txt"), "a") as f:
                f.write(line + "\n")
        print("load: %d requests served in %.0fs by %d readers and %d posters; %d posts sent, %d confirmed, %d kept; %d errors"
              % (stats["requests"], seconds, readers, posters, stats["posts"], len(confirmed), kept, stats["errors"]))
    finally:
        server.terminate()
        server.wait(timeout=10)
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
