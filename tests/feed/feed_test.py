#!/usr/bin/env python3
# The board's Atom feed read by a real feed parser (Debian's python3-feedparser): well-formed
# (bozo 0) on boards holding bytes that Shift_JIS cannot map and control bytes, each entry's id,
# title, author, time and body as the board's lines give them, the newest 20 messages, and the
# board page's entity tag rules (304 while the board is unchanged).
#
# Usage: python3 tests/feed/feed_test.py path/to/bbs.cgi    (exit 0: all checks passed; 77: no
# feedparser here)
import datetime
import hashlib
import html
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

try:
    import feedparser
except ImportError:
    print("feed_test: python3-feedparser is not installed (apt-get install python3-feedparser)")
    sys.exit(77)

PROGRAM = None
FAILURES = []

# The parts of a message line as the board stores it (Shift_JIS), around its fields.
HEAD = b'<TD BGCOLOR="#778EFF" NOWRAP WIDTH="100%"><FONT COLOR="#FFFFFF"><STRONG>'
NAME_OPEN = b'</STRONG></FONT></TD></TR><TR><TD VALIGN="top" NOWRAP BGCOLOR="#E8FFEE"><FONT SIZE="+1">'
EMAIL_OPEN = (b'\x81@ </FONT></TD><TR><TD VALIGN="top" NOWRAP BGCOLOR="#C1FFD2"><FONT SIZE="-1">' +
              "電子メール： ".encode("cp932"))
BODY_OPEN = (b'</FONT></TD></TR><TR><TD WIDTH="14" NOWRAP ROWSPAN="2" background="bbs.cgi?side.gif"><FONT '
             b'SIZE="-1">\x81@ </FONT></TD><TD BGCOLOR="#C1FFD2" COLSPAN="2"><TABLE BORDER="0" CELLPADDING="6" '
             b'CELLSPACING="0" WIDTH="99%" BGCOLOR="#FFFFFF"><TR><TD>')
ORIGIN_OPEN = (b'<BR></TD></TR></TABLE></TD></TR><TD NOWRAP BGCOLOR="#C1FFD2" ALIGN="right" VALIGN="top"><FONT '
               b'COLOR="#4A4A4A" SIZE="-1">\x81\xa3 </FONT></TD><TD BGCOLOR="#C1FFD2" ALIGN="left" VALIGN="top">'
               b'<FONT COLOR="#4A4A4A" SIZE="-1"><EM>' + "接続： ".encode("cp932"))
TAIL = b" </EM></FONT>"


def stamp(year, month, day, hour, minute):
    """A date stamp as the board writes it, for a time in Japan."""
    weekday = "月火水木金土日"[datetime.date(year, month, day).weekday()]
    half = "午前" if hour < 12 else "午後"
    text = f"{year}年{month:2d}月{day:2d}日（{weekday}） {half}{hour % 12:2d}時{minute:2d}分"
    return text.encode("cp932")


def line(date, name, body, email=None, origin=b"host.example", number=None):
    mail = b"<BR>" if email is None else b'<A HREF="mailto:' + email + b'">' + email + b"</A><BR>"
    prefix = b"*" if number is None else b"*<!--No.%d-->" % number
    return prefix + HEAD + date + NAME_OPEN + name + EMAIL_OPEN + mail + BODY_OPEN + body + ORIGIN_OPEN + origin + TAIL


def board_file(lines, settings=b""):
    return b"title=Test board\n" + settings + b"message lines:\n" + b"".join(l + b"\n" for l in lines)


def run(directory, query, extra=None):
    env = {"REMOTE_ADDR": "192.0.2.1", "SCRIPT_NAME": "/bbs.cgi", "QUERY_STRING": query,
           "REQUEST_METHOD": "GET", "HTTP_HOST": "Board.Example:8080", "SERVER_NAME": "server.example"}
    env.update(extra or {})
    out = subprocess.run([os.path.join(directory, "bbs.cgi")], env=env, capture_output=True, check=True).stdout
    head, _, body = out.partition(b"\n\n")
    return head.decode("latin-1").split("\n"), body


def check(what, ok, detail=""):
    if not ok:
        FAILURES.append(f"{what}: {detail}")


def new_board(directory, name, content):
    with open(os.path.join(directory, name + ".ini"), "wb") as f:
        f.write(content)


def feed_of(directory, board=None):
    head, body = run(directory, "feed=atom" + ("" if board is None else "&board=" + urllib.parse.quote(board)))
    return head, body, feedparser.parse(body)


def japan(year, month, day, hour, minute):
    return datetime.datetime(year, month, day, hour, minute, tzinfo=datetime.timezone(datetime.timedelta(hours=9)))


# Bodies and names with what the Shift_JIS table cannot map and what XML cannot hold, and what the
# feed must show for each (the board's HTML, read as a browser reads a Shift_JIS page).
TEXT_CASES = [
    # name, body bytes, the body's text as the entry's content must hold it
    ("plain kana", "かな漢字です".encode("cp932"), "かな漢字です"),
    ("unmappable bytes", b"A\xa0B\xfdC\xffD", "A\ufffdB\ufffdC\ufffdD"),
    ("pair without a character", b"x\x85\x40y\xeb\x80z", "x\ufffd@y\ufffdz"),
    ("lead byte at the end", b"end\x82", "end\ufffd"),
    ("control bytes", b"a\x01b\x08c\x0bd\x1be\x1ff", "abcdef"),
    ("tab kept", b"a\tb", "a\tb"),
    ("windows forms", b"\x81\x60\x87\x40\xfa\x40", "\uff5e\u2460\u2170"),
    ("half-width katakana", b"\xb6\xc0\xb6\xc5", "\uff76\uff80\uff76\uff85"),
    ("character reference", b"smile &#128512; and &amp;", "smile \U0001F600 and &"),
]


def test_text_cases(directory):
    lines = [line(stamp(2026, 12, 1 + k, 9, k), b"n%d" % k, body) for k, (_, body, _) in enumerate(TEXT_CASES)]
    new_board(directory, "texts", board_file(lines))
    _, raw, feed = feed_of(directory, "texts")
    check("texts: well-formed", feed.bozo == 0, repr(feed.get("bozo_exception")))
    check("texts: every byte of the feed is UTF-8 XML text",
          not any(c < 0x20 and c not in b"\t\n\r" for c in raw), "a control byte in the feed")
    raw.decode("utf-8")  # raises on a byte that is not UTF-8
    check("texts: entries", len(feed.entries) == len(TEXT_CASES), str(len(feed.entries)))
    for (name, _, text), entry in zip(TEXT_CASES, feed.entries):
        content = html.unescape(entry.content[0].value)
        check(f"texts: {name}: content", text in content, repr(content))


def test_fields(directory):
    old = line(stamp(2026, 12, 31, 23, 59), "山田".encode("cp932"), b"old <line>".replace(b"<", b"&lt;").replace(b">", b"&gt;"),
               email=b"a@b.example")
    numbered = line(stamp(2027, 1, 1, 0, 5), b"num", b'first<BR>second <A HREF="http://x.example/">http://x.example/</A>', number=7)
    twin = line(stamp(2026, 12, 30, 12, 0), b"twin", b"same")
    hand = b"*<B>a line the owner wrote by hand</B>"
    new_board(directory, "fields", board_file([numbered, old, twin, twin, hand]))
    head, _, feed = feed_of(directory, "fields")
    check("fields: well-formed", feed.bozo == 0, repr(feed.get("bozo_exception")))
    check("fields: type", "Content-type: application/atom+xml; charset=utf-8" in head, repr(head))
    check("fields: all five messages", len(feed.entries) == 5, str(len(feed.entries)))
    if len(feed.entries) != 5:
        return
    base = "tag:board.example,2027:/bbs.cgi/fields"
    check("fields: feed id", feed.feed.id == base, feed.feed.id)
    e = feed.entries
    check("fields: numbered id", e[0].id == base + "/7", e[0].id)
    digest = lambda l: base + "/sha256-" + hashlib.sha256(l).hexdigest()[:32]
    check("fields: old line's id", e[1].id == digest(old), e[1].id)
    check("fields: twins", e[2].id == digest(twin) and e[3].id == digest(twin) + "-2", e[2].id + " " + e[3].id)
    check("fields: hand line's id", e[4].id == digest(hand), e[4].id)
    check("fields: ids unique", len({x.id for x in e}) == 5)
    check("fields: numbered title", e[0].title == "first second http://x.example/", e[0].title)
    check("fields: old title", e[1].title == "old <line>", e[1].title)
    check("fields: author", e[1].author == "山田", e[1].get("author"))
    when = datetime.datetime.fromisoformat(e[0].updated)
    check("fields: time in Japan", e[0].updated.endswith("+09:00") and when == japan(2027, 1, 1, 0, 5), e[0].updated)
    check("fields: feed time is the newest message's", feed.feed.updated == e[0].updated, feed.feed.updated)
    check("fields: permalink", e[0].link.endswith("bbs.cgi?no=7&board=fields"), e[0].link)
    check("fields: body's link kept", 'href="http://x.example/"' in e[0].content[0].value, e[0].content[0].value)
    check("fields: hand line shown whole", "by hand" in e[4].content[0].value, e[4].content[0].value)
    check("fields: title", feed.feed.title == "Test board", feed.feed.title)
    self_link = [l.href for l in feed.feed.links if l.rel == "self"]
    check("fields: self link", self_link and self_link[0].endswith("bbs.cgi?feed=atom&board=fields"), repr(self_link))


def test_counts(directory):
    many = [line(stamp(2026, 11, 1 + k, 10, 0), b"p", b"message %d" % k) for k in range(25)]
    new_board(directory, "many", board_file(many))
    new_board(directory, "few", board_file(many, b"max=3\n"))
    for board, expected in (("many", 20), ("few", 3)):
        _, _, feed = feed_of(directory, board)
        check(f"{board}: entries", len(feed.entries) == expected, str(len(feed.entries)))
        check(f"{board}: newest first", feed.entries and feed.entries[0].title == "message 0", feed.entries[0].title)


def test_default_board_and_head(directory):
    # The default board is made by its first view; a post through the program is in its feed.
    _, page = run(directory, "")
    check("head: link to the feed", b'<LINK REL="alternate" TYPE="application/atom+xml" HREF="bbs.cgi?feed=atom">'
          in page, "no link in the default board's page")
    new_board(directory, "named", board_file([]))
    _, page = run(directory, "named")
    check("head: named board's link",
          b'<LINK REL="alternate" TYPE="application/atom+xml" HREF="bbs.cgi?feed=atom&amp;board=named">' in page,
          "no link in a named board's page")
    body = "name=%8ER%93c&email=&homepage=http://&message=Hello&kanji=%8A%BF%8E%9A".encode()
    env = {"REMOTE_ADDR": "192.0.2.1", "REQUEST_METHOD": "POST", "QUERY_STRING": "post",
           "CONTENT_LENGTH": str(len(body))}
    subprocess.run([os.path.join(directory, "bbs.cgi")], env=env, input=body, capture_output=True, check=True)
    head, raw, feed = feed_of(directory)
    check("default: well-formed", feed.bozo == 0, repr(feed.get("bozo_exception")))
    check("default: the post", len(feed.entries) >= 1 and feed.entries[0].title == "Hello"
          and feed.entries[0].author == "山田", repr(feed.entries[:1]))
    tag = next((h.split(": ", 1)[1] for h in head if h.startswith("ETag: ")), None)
    check("default: tagged", tag is not None, repr(head))
    head2, raw2 = run(directory, "feed=atom", {"HTTP_IF_NONE_MATCH": tag or ""})
    check("default: 304 while unchanged", head2[0] == "Status: 304 Not Modified" and raw2 == b"", repr(head2))
    head3, _ = run(directory, "feed=atom", {"HTTP_IF_NONE_MATCH": tag or "", "HTTP_HOST": "other.example"})
    check("default: another host's ids, another tag", head3[0] != "Status: 304 Not Modified", repr(head3))
    subprocess.run([os.path.join(directory, "bbs.cgi")], env=env, input=body, capture_output=True, check=True)
    head4, _ = run(directory, "feed=atom", {"HTTP_IF_NONE_MATCH": tag or ""})
    check("default: a post changes it", head4[0] != "Status: 304 Not Modified", repr(head4))


def test_bad_board(directory):
    for query in ("feed=atom&board=..%2Fx", "feed=atom&board=missing", "feed=rss", "feed=atom%00"):
        head, body = run(directory, query)
        check(f"bad board {query}: no feed", not any("atom" in h for h in head), repr(head))


def main():
    global PROGRAM
    PROGRAM = os.path.abspath(sys.argv[1])
    for test in (test_text_cases, test_fields, test_counts, test_default_board_and_head, test_bad_board):
        directory = tempfile.mkdtemp(prefix="feed_test.")
        try:
            shutil.copy(PROGRAM, os.path.join(directory, "bbs.cgi"))
            test(directory)
        finally:
            shutil.rmtree(directory)
    for f in FAILURES:
        print("FAIL", f)
    print(f"feed_test: {len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
