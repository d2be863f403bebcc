#!/usr/bin/env python3
# Hostile-input table test: no element or attribute of any page may come from what a visitor sends.
#
# Usage: python3 tests/hostile/hostile_test.py path/to/bbs.cgi     (exit 0: all checks passed)
#
# Every posted field, the board name, the remembered-author cookie and the CGI values REMOTE_HOST,
# HTTP_USER_AGENT, CONTENT_LENGTH and QUERY_STRING are fed with hostile values: markup, line
# breaks that would split a header or a board-file line, NUL bytes, overlong values (at and just over
# the post limit of 6000 bytes and the body limit of 65533, and 70000 bytes), broken Shift_JIS, EUC-JP
# and JIS text, and script-scheme home pages in many spellings.
#
# Each case runs its requests twice, each time in a fresh board directory: once with the hostile value,
# once with its neutral twin, the same bytes with every byte that could carry markup or a line break
# (< > " ' & `, control bytes other than NUL, bytes above 0x7E) replaced by a space. The twin has the
# same length and the same role, so both runs take the same path through the program (limits, links,
# cookie, board name checks); the values that sit at a limit hold no CR LF, which the text conversion
# would fold into one byte. The pages that show the result are tokenized with html.parser, once as latin-1 (bytes
# kept one to one) and once as Shift_JIS, and their sequences of (tag, sorted attribute names) must be
# the same. Bare <BR> tags are left out of that comparison: a line break in posted text is shown as
# <BR> on purpose. The board file's non-message lines must match between the two runs too, so that a
# line break stored raw cannot turn posted text into a board setting.
#
# Every page of both runs is also checked on its own: its header block holds only Content-type and
# Set-Cookie lines and the program's fixed caching and protecting lines, no CR byte, and every Set-Cookie value starts with "vovadovu="; no HREF, SRC,
# ACTION or BACKGROUND value (after the tokenizer's entity decoding, with control bytes and spaces taken
# out, lower-cased) starts with javascript:, data:, vbscript: or livescript:; a refresh META leads to
# "./"; the process ends with status 0.
#
# The board settings (title, heading, extra HTML) are written as HTML on purpose; they come from the
# board file, which this test never varies. The program name (SCRIPT_NAME) and REMOTE_ADDR come from
# the web server and stay fixed.
import html.parser
import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import tempfile

PROGRAM = None
PLAIN = b"plainvalue"
LOGIN = b"password=&c_password1=&c_password2="
URL_ATTRS = {"href", "src", "action", "background", "lowsrc", "dynsrc", "formaction", "data", "codebase"}
BAD_SCHEMES = ("javascript:", "data:", "vbscript:", "livescript:")
NEUTRAL = set(b"<>\"'&`")


def neutral(value):
    """The harmless twin of a hostile value: same length, no byte that could make markup or a line.
    A NUL stays, so that both values end where the program ends them."""
    return bytes(0x20 if (c in NEUTRAL or 0 < c < 0x20 or c >= 0x7F) else c for c in value)


def pct(value):
    return b"".join(b"%%%02X" % c for c in value)


def pct_query(value):
    """A query word as a link would carry it: letters and digits as they are, every other byte encoded."""
    return b"".join(bytes([c]) if chr(c).isascii() and chr(c).isalnum() else b"%%%02X" % c for c in value)


def short(value, n=40):
    text = repr(value[:n])[2:-1]
    return text + ("...(%d bytes)" % len(value) if len(value) > n else "")


# ---------------------------------------------------------------------------------------------------
# Running the program as a web server would.


class Board:
    """A fresh board directory holding nothing but what the requests make."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="hostile")
        self.argv0 = (self.dir + "/bbs.cgi").encode()

    def run(self, words=(), body=None, env=None, content_length=True):
        full = {b"REMOTE_ADDR": b"127.0.0.1", b"SCRIPT_NAME": b"/bbs.cgi"}
        for k, v in (env or {}).items():
            full[k.encode() if isinstance(k, str) else k] = v
        if body is not None and content_length and b"CONTENT_LENGTH" not in full:
            full[b"CONTENT_LENGTH"] = str(len(body)).encode()
        try:
            r = subprocess.run([self.argv0, *words], executable=PROGRAM, cwd=self.dir, env=full,
                               input=body if body is not None else b"", capture_output=True, timeout=20)
        except subprocess.TimeoutExpired:
            return -999, b""
        return r.returncode, r.stdout

    def file(self, name=b"vovadovu.ini"):
        try:
            with open(os.path.join(self.dir.encode(), name), "rb") as f:
                return f.read()
        except OSError:
            return None

    def create(self, name):
        with open(os.path.join(self.dir.encode(), name), "wb"):
            pass

    def set_line(self, was, now, name=b"vovadovu.ini"):
        """Changes a setting line of the new default board, such as empty=0 (it refuses an empty
        message; the posts here leave most fields empty) or origin=id (it shows an ID of the day
        for each poster; these check their host and browser)."""
        path = os.path.join(self.dir.encode(), name)
        with open(path, "rb") as f:
            content = f.read()
        with open(path, "wb") as f:
            f.write(content.replace(b"\n" + was + b"\n", b"\n" + now + b"\n"))

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def form(fields):
    return b"&".join(k + b"=" + pct(v) for k, v in fields)


def plain_fields(**over):
    fields = {b"name": PLAIN, b"email": PLAIN, b"homepage": PLAIN, b"message": PLAIN, b"cookie": b"haveit"}
    for k, v in over.items():
        fields[k.encode()] = v
    return [(k, v) for k, v in fields.items() if v is not None]


def split_response(out):
    end = out.find(b"\n\n")
    if end < 0:
        return out, b""
    return out[:end], out[end + 2:]


def set_cookie_of(out):
    head, _ = split_response(out)
    for line in head.split(b"\n"):
        if line.startswith(b"Set-Cookie: "):
            return line[len(b"Set-Cookie: "):].split(b";")[0]
    return None


def hidden_of(out, name):
    tok = Tokens(split_response(out)[1].decode("latin-1"))
    for tag, attrs in tok.inputs:
        if attrs.get("name") == name:
            return (attrs.get("value") or "").encode("latin-1")
    return None


def del_target_of(out):
    return hidden_of(out, "del_target")


def delete_body(list_page, target):
    """The first delete form of a list page as a browser sends it: its token and its target."""
    return b"password=" + (hidden_of(list_page, "password") or b"") + b"&del_target=" + target


def message_count(content):
    return sum(1 for line in (content or b"").split(b"\n") if line.startswith(b"*"))


def board_lines(content):
    """The lines of a board file that are not messages: settings, comments, marker."""
    if content is None:
        return None
    return [line for line in content.split(b"\n") if not line.startswith(b"*")]


# ---------------------------------------------------------------------------------------------------
# Request flows. Each returns the pages to check, as (label, status, output), and facts about the run
# (the board file's non-message lines, how many messages were stored, whether a cookie was sent, whether
# the board page was shown) that must be the same for the hostile value and its twin.


def post_flow(body, post_env=None):
    """New board page, the post, the board page refilled from the answer's cookie, admin list, deletion.
    A post with values of its own in the environment goes to a board that shows them (origin=full)."""
    b = Board()
    try:
        pages = [("board page (new)", *b.run())]
        b.set_line(b"empty=0", b"empty=1")
        if post_env:
            b.set_line(b"origin=id", b"origin=full")
        pages.append(("post answer", *b.run(["post"], body, post_env)))
        stored = message_count(b.file())
        cookie = set_cookie_of(pages[-1][2])
        pages.append(("board page (after post)", *b.run(env={"HTTP_COOKIE": cookie} if cookie else {})))
        pages.append(("admin list", *b.run(["admin"], LOGIN)))
        target = del_target_of(pages[-1][2])
        if target is not None:
            pages.append(("deletion page", *b.run(["admin"], delete_body(pages[-1][2], target))))
        return pages, {"board file after deletion": board_lines(b.file()), "messages stored": stored}
    finally:
        b.close()


def field_flow(field, value, prefix=b""):
    def flow(v):
        return post_flow(form(plain_fields(**{field: prefix + v(value)})))
    return flow


def env_flow(var, value):
    def flow(v):
        return post_flow(form(plain_fields()), post_env={var: v(value)})
    return flow


def stored_flow(body_of, post_env=None, content_length=True, query=None):
    """A post whose whole body (or QUERY_STRING) is made from the value; the board file is compared too."""
    def flow(v):
        b = Board()
        try:
            pages = [("board page (new)", *b.run())]
            b.set_line(b"empty=0", b"empty=1")
            if post_env:
                b.set_line(b"origin=id", b"origin=full")
            env = dict((post_env(v) if callable(post_env) else post_env) or {})
            body = body_of(v)
            if query is not None:
                env["QUERY_STRING"] = body
                body = None
            pages.append(("post answer", *b.run(["post"], body, env, content_length)))
            cookie = set_cookie_of(pages[-1][2])
            facts = {"board file after post": board_lines(b.file()), "messages stored": message_count(b.file()),
                     "cookie sent": cookie is not None}
            pages.append(("board page (after post)", *b.run(env={"HTTP_COOKIE": cookie} if cookie else {})))
            pages.append(("admin list", *b.run(["admin"], LOGIN)))
            return pages, facts
        finally:
            b.close()
    return flow


def cookie_flow(parts):
    """The board page (its form refilled from HTTP_COOKIE), the cookie removal page, the admin entrance."""
    def flow(v):
        text = b"".join(p if isinstance(p, bytes) else encode_part(p, v) for p in parts)
        b = Board()
        try:
            pages = [("board page (new)", *b.run(env={"HTTP_COOKIE": text})),
                     ("board page", *b.run(env={"HTTP_COOKIE": text})),
                     ("cookie removal", *b.run(["rmcookie"], env={"HTTP_COOKIE": text})),
                     ("admin entrance", *b.run(["admin"], env={"HTTP_COOKIE": text}))]
            return pages, {}
        finally:
            b.close()
    return flow


def encode_part(part, v):
    how, value = part
    value = v(value)
    if how == "pct":
        return pct(value)
    if how == "pct-lower":
        return b"".join(b"%%%02x" % c for c in value)
    return value  # raw


def board_name_valid(name, board):
    return (len(board.dir) + 1 + len(name) + 4 <= 255 and b".." not in name and b"/" not in name)


def board_name_flow(name, via_query):
    """Every page of a named board: board page, post, board page, admin entrance, admin list, deletion."""
    def flow(v):
        n = v(name)
        b = Board()
        try:
            if b"\x00" not in n and board_name_valid(n, b):
                b.create(n + b".ini")  # a short board file is given the default content on first view

            def req(words, body=None):
                if via_query:
                    return b.run([], body, {"QUERY_STRING": b"+".join(pct_query(w) for w in words)})
                return b.run(words, body)

            pages = [("board page (new)", *req([n]))]
            facts = {"board page shown": b'NAME="bbsf"' in pages[0][2]}
            pages.append(("post answer", *req([b"post", n], form(plain_fields()))))
            cookie = set_cookie_of(pages[-1][2])
            if via_query:
                pages.append(("board page (after post)",
                              *b.run([], None, {"QUERY_STRING": pct_query(n), "HTTP_COOKIE": cookie or b""})))
            else:
                pages.append(("board page (after post)", *b.run([n], None, {"HTTP_COOKIE": cookie or b""})))
            pages.append(("admin entrance", *req([b"admin", n])))
            pages.append(("admin list", *req([b"admin", n], LOGIN)))
            target = del_target_of(pages[-1][2])
            if target is not None:
                pages.append(("deletion page", *req([b"admin", n], delete_body(pages[-1][2], target))))
            return pages, facts
        finally:
            b.close()
    return flow


def query_page_flow(query):
    """QUERY_STRING alone, as a server passes a link's query: the words it makes, or none."""
    def flow(v):
        b = Board()
        try:
            q = v(query)
            pages = [("page for the query", *b.run([], None, {"QUERY_STRING": q})),
                     ("page for the query, again", *b.run([], None, {"QUERY_STRING": q}))]
            return pages, {}
        finally:
            b.close()
    return flow


# ---------------------------------------------------------------------------------------------------
# The hostile values.

MARKUP = [
    b"<script>alert(1)</script>",
    b"\"><img src=x onerror=alert(1)>",
    b"' onmouseover=alert(1) x='",
    b"<a href=javascript:alert(1)>x</a>",
    b"</textarea></form><form action=javascript:alert(1)><script>alert(1)</script>",
    b"<!--<script>--><![CDATA[x]]><?pi?>",
    b"&lt;script&gt;&#60;b&#62;&quot;&amp;&#x3C;i&#x3E;",
    b"<svg/onload=alert(1)><body background=javascript:alert(1)>",
    b"`\"'><</>",
]
BREAKS = [
    b"\r\nSet-Cookie: evil=1",
    b"%0D%0ASet-Cookie: evil=1",
    b"\r\nLocation: http://evil/",
    b"\n\nContent-type: text/html\n\n<script>alert(1)</script>",
    b"\nbodytitle=<script>alert(1)</script>\npassword=\n",
    b"\r\n*<script>alert(1)</script>\r\nmessage lines:\r\nmax=0\r\n",
    b"\r<b>x</b>\r\n\n\r<i>",
]
NULS = [
    b"a\x00<script>alert(1)</script>",
    b"\x00\"><img src=x onerror=alert(1)>",
    b"<b\x00>x</b\x00>",
]
MULTIBYTE = [
    b"\x82<script>alert(1)</script>\x82",
    b"x\x82\"><img src=x onerror=alert(1)>\x82",
    b"<b>\"\x8e",
    b"\x8e",
    b"\x1b$B<script>alert(1)</script>\"><img src=x>",
    b"\x1b$B\"><img src=x onerror=alert(1)>\x1b(B<i>",
    b"\xff" * 40 + b"<script>\xff\xff\"><img src=x>",
    b"\xa4<b>\xa4\"\xa4",
    b"\x81\x7f\xfd\xfe\x80\xa0\xe0\"<x>\xfc",
    b"\x1b(J<x>\x1b$@\"\x1b",
]
GENERIC = MARKUP + BREAKS + NULS + MULTIBYTE

SCHEMES = [
    b"javascript:alert(1)",
    b"JaVaScRiPt:alert(1)",
    b" javascript:alert(1)",
    b"java\tscript:alert(1)",
    b"java\nscript:alert(1)",
    b"\x01javascript:alert(1)",
    b"javascript&#58;alert(1)",
    b"&#106;avascript:alert(1)",
    b"&#x6A;avascript:alert(1)",
    b"jav&#x09;ascript:alert(1)",
    b"%6Aavascript:alert(1)",
    b"javascript:alert(1)//http://x/",
    b"data:text/html,<script>alert(1)</script>",
    b"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==",
    b"DATA:text/html,x",
    b"vbscript:msgbox(1)",
    b"VBScript:msgbox(1)",
    b"livescript:x",
    b"http://x/\" onmouseover=\"alert(1)",
    b"HTTP://x/'onmouseover='alert(1)",
    b"https://x/\"><script>alert(1)</script>",
    b"http:javascript:alert(1)",
    b"http://",
    b"http://a",
]


def repeat_to(unit, n):
    return (unit * (n // len(unit) + 1))[:n]


def cases():
    """(description, flow, expected facts of both runs) for every hostile input."""
    out = []

    def add(description, flow, stored=None, cookie=None, shown=None):
        expect = {}
        for key, want in (("messages stored", stored), ("cookie sent", cookie), ("board page shown", shown)):
            if want is not None:
                expect[key] = want
        out.append((description, flow, expect))

    # Each posted field, and the two CGI values that go into the message line.
    for value in GENERIC:
        for field in ("name", "email", "homepage", "message", "cookie"):
            add("field %s = %s" % (field, short(value)), field_flow(field, value), stored=1)
        add("field homepage = http://x/ + %s" % short(value), field_flow("homepage", value, b"http://x/"), stored=1)
        add("field message = http://x/ + %s" % short(value), field_flow("message", value, b"http://x/"), stored=1)
        add("field message = a@b + %s" % short(value), field_flow("message", value, b"a@b"), stored=1)
        if b"\x00" not in value:  # an environment value cannot hold NUL
            for var in ("REMOTE_HOST", "HTTP_USER_AGENT"):
                add("env %s = %s" % (var, short(value)), env_flow(var, value), stored=1)
    for value in SCHEMES:
        for field in ("homepage", "message", "email", "name"):
            add("field %s = %s" % (field, short(value)), field_flow(field, value), stored=1)

    # The remembered-author cookie as the browser sends it back, each value encoded the program's way,
    # in lower-case hex, or raw; and some cookie headers of odd shape.
    for value in GENERIC + SCHEMES:
        for tag in (b"[name]", b"[email]", b"[homepage]"):
            for how in ("pct", "pct-lower", "raw"):
                if how == "raw" and b"\x00" in value:
                    continue
                parts = [b"other=1; vovadovu=", tag, (how, value)]
                add("HTTP_COOKIE %s %s = %s" % (tag.decode(), how, short(value)), cookie_flow(parts))
    odd = [
        [("raw", b"<x>=\"'; "), b"vovadovu=[name]", ("pct", b"\"><script>"), b"+[email]+[homepage]"],
        [b"vovadovu=[name]%2", ("raw", b"\"")],
        [b"vovadovu=[name]%", ("raw", b"<")],
        [b"vovadovu=[name]", ("raw", b"%%%<%>%\"")],
        [b"vovadovu=[homepage]", ("pct", b"javascript:alert(1)"), b"; vovadovu=[name]", ("pct", b"<b>")],
        [b"vovadovu=; other=[homepage]", ("pct", b"\"><img src=x onerror=alert(1)>")],
        [b"vovadovu=[name]", ("pct", repeat_to(b"<script>\"", 21000))],
        [b"vovadovu=[email]", ("raw", repeat_to(b"<\"'>", 70000))],
    ]
    for parts in odd:
        shown = b"".join(p if isinstance(p, bytes) else p[1] for p in parts)
        add("HTTP_COOKIE odd %s" % short(shown), cookie_flow(parts))

    # Board names, as command-line words and through QUERY_STRING. A name is taken when the board
    # file's path fits in 255 bytes and the name holds neither ".." nor "/".
    probe = Board()
    room = 255 - len(probe.dir + "/") - len(".ini")
    probe.close()

    def valid(name):
        return len(name) <= room and b".." not in name and b"/" not in name

    names = GENERIC + [
        b"", b"vovadovu", b" ", b"\t", b"%22%3E", b"+", b"?post", b"#x", b"a b", b"x/../y", b"a..b",
        b"\"><script>alert(1)</script>", b"javascript:alert(1)", b"x\x82", b"\x1b$B",
        repeat_to(MARKUP[1], room), repeat_to(MARKUP[1], room + 1), repeat_to(b"\"><b>" + b"x" * 40, 70000),
    ]
    for name in names:
        for via_query in (False, True):
            if not via_query and b"\x00" in name:
                continue  # a command-line word cannot hold NUL; a decoded query word that does is refused
            add("board name%s = %s" % (" (query)" if via_query else "", short(name)),
                board_name_flow(name, via_query), shown=b"\x00" not in name and valid(name) and len(name) < 65536)

    # QUERY_STRING alone, as a link would carry it: raw and encoded.
    for value in GENERIC + SCHEMES:
        if b"\x00" not in value:
            add("QUERY_STRING raw = %s" % short(value), query_page_flow(value))
        add("QUERY_STRING encoded = %s" % short(value), query_page_flow(pct(value)))
    add("QUERY_STRING of 70000 bytes", query_page_flow(repeat_to(b"<script>\"", 70000)))

    # CONTENT_LENGTH values of every kind, over a body with markup in every field.
    def every_field(v):
        return form(plain_fields(name=v(MARKUP[1]), email=v(MARKUP[0]), homepage=v(b"http://x/" + MARKUP[1]),
                                 message=v(MARKUP[4])))
    body_len = len(every_field(lambda x: x))
    for length in [b"-1", b"0", b"012", b"abc", b" %d" % body_len, b"+%d" % body_len, b"%d" % (body_len - 7),
                   b"%d" % (body_len + 50), b"65533", b"65534", b"99999999999999999999", b"4294967297",
                   b"1e3", b"\r\n%d" % body_len, b"<script>"]:
        add("env CONTENT_LENGTH = %s" % short(length), stored_flow(every_field, post_env={"CONTENT_LENGTH": length}))
    add("post body through QUERY_STRING", stored_flow(every_field, content_length=False, query=True), stored=1)
    add("post body through QUERY_STRING, CONTENT_LENGTH 0",
        stored_flow(every_field, post_env={"CONTENT_LENGTH": b"0"}, query=True), stored=1)
    add("post body with repeated and unknown keys",
        stored_flow(lambda v: b"NAME=" + pct(v(MARKUP[0])) + b"&username=" + pct(v(MARKUP[1])) +
                    b"&x=<script>&message=" + pct(v(BREAKS[4])) + b"&MESSAGE=" + pct(v(BREAKS[5])) +
                    b"&cookie=haveit&email=&homepage="), stored=1)
    add("post body with raw markup and a cut escape",
        stored_flow(lambda v: b"name=" + v(b"<b>\"") + b"&message=" + v(b"<i>'") + b"%3"), stored=1)

    # The post limit: the name, e-mail and message count once, the home page twice, 6000 bytes in all.
    # (No CR LF in these values: the conversion folds it into one byte, and the twin would be longer.)
    for total in (6000, 6001):
        ok = 1 if total == 6000 else 0
        add("message of %d bytes, post size %d" % (total - 40, total),
            stored_flow(lambda v, t=total: form(plain_fields(message=v(repeat_to(MARKUP[0] + MARKUP[1], t - 40))))),
            stored=ok)
        add("home page of 3000 bytes, post size %d" % total,
            stored_flow(lambda v, t=total: form(plain_fields(
                name=b"x" * (t - 6000), email=b"", message=b"",
                homepage=v(b"http://x/" + repeat_to(MARKUP[1], 2991))))), stored=ok)
        add("name of %d bytes, post size %d" % (total, total),
            stored_flow(lambda v, t=total: form(plain_fields(
                name=v(repeat_to(MARKUP[2] + b"\nLocation: http://evil/", t)), email=b"", homepage=b"",
                message=b""))), stored=ok)
    # The cookie value: 1499 bytes of name, e-mail and home page in all make one, 1500 none.
    for total in (1499, 1500):
        add("cookie fields of %d bytes" % total,
            stored_flow(lambda v, t=total: form(plain_fields(
                name=v(repeat_to(MARKUP[0], 500)), email=v(repeat_to(MARKUP[1], 500)),
                homepage=v(b"http://x/" + repeat_to(b"\nSet-Cookie: evil=1\"", t - 1009))))),
            stored=1, cookie=total == 1499)
    # The body limit: 65533 bytes are read, 65534 are not.
    for size in (65533, 65534):
        def body_of(v, size=size):
            head = form(plain_fields(name=v(MARKUP[1]), message=v(repeat_to(MARKUP[0] + BREAKS[2], 1900))))
            return head + b"&pad=" + b"a" * (size - len(head) - 5)
        add("body of %d bytes" % size, stored_flow(body_of), stored=1 if size == 65533 else 0)
    # 70000-byte values: a body that long is not read at all; the CGI values are stored.
    for field in ("name", "email", "homepage", "message"):
        add("field %s of 70000 bytes" % field,
            stored_flow(lambda v, f=field: form(plain_fields(**{f: v(repeat_to(MARKUP[1], 70000))}))), stored=0)
    for var in ("REMOTE_HOST", "HTTP_USER_AGENT"):
        add("env %s of 70000 bytes" % var,
            stored_flow(lambda v: form(plain_fields()),
                        post_env=lambda v, var=var: {var: v(repeat_to(MARKUP[1], 70000))}), stored=1)
    return out


# ---------------------------------------------------------------------------------------------------
# Checking pages.


class Tokens(html.parser.HTMLParser):
    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.structure = []  # (kind, tag, sorted attribute names), one per tag, comment or declaration
        self.where = []      # (line, column) of each entry of structure
        self.urls = []       # (tag, attribute, value) of every attribute that holds an address
        self.refresh = []    # the CONTENT of every refresh META
        self.inputs = []
        self.feed(text)
        self.close()

    def _add(self, entry):
        if entry == ("start", "br", ()):
            return  # line breaks in posted text become <BR> on purpose
        self.structure.append(entry)
        self.where.append(self.getpos())

    def handle_starttag(self, tag, attrs):
        self._add(("start", tag, tuple(sorted(a for a, _ in attrs))))
        d = {}
        for a, v in attrs:
            d.setdefault(a, v)
            if a in URL_ATTRS:
                self.urls.append((tag, a, v or ""))
        if tag == "meta" and (d.get("http-equiv") or "").lower() == "refresh":
            self.refresh.append(d.get("content") or "")
        if tag == "input":
            self.inputs.append((tag, d))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        self._add(("end", tag, ()))

    def handle_comment(self, data):
        self._add(("comment", "", ()))

    def handle_decl(self, decl):
        self._add(("decl", "", ()))

    def unknown_decl(self, data):
        self._add(("decl", "", ()))

    def handle_pi(self, data):
        self._add(("pi", "", ()))


def squeeze(url):
    return "".join(ch for ch in url if ord(ch) > 0x20 and ord(ch) != 0x7F).lower()


CODECS = ("latin-1", "cp932")


class Page:
    """One response, split into its header block and its body, the body tokenized both ways."""

    def __init__(self, label, status, out):
        self.label, self.status, self.out = label, status, out
        self.head, self.body = split_response(out)
        self.texts = {c: self.body.decode(c, errors="replace") for c in CODECS}
        self.tokens = {c: Tokens(self.texts[c]) for c in CODECS}


class Result:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.pages = 0
        self.messages = []

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            self.messages.append(what)
        return ok

    def page_alone(self, case, page):
        """The checks that every single page must pass, whatever the other run shows."""
        self.pages += 1
        where = "%s | %s" % (case, page.label)
        self.check(page.status == 0, "%s: exit status %d" % (where, page.status))
        if not page.out:
            return
        problems = []
        if b"\r" in page.head:
            problems.append("CR in the header block")
        if b"\n\n" not in page.out:
            problems.append("no end of the header block")
        for line in page.head.split(b"\n"):
            m = re.match(rb"^([A-Za-z][A-Za-z0-9-]*): ", line)
            # The caching and protecting lines are the program's own: fixed values (the board's
            # settings never vary here, so neither does its policy), and a tag of hex digits.
            fixed = (line in (b"Cache-Control: no-store", b"Cache-Control: private, no-cache",
                              b"Cache-Control: public, max-age=604800", b"X-Content-Type-Options: nosniff",
                              b"Referrer-Policy: strict-origin-when-cross-origin", b"X-Frame-Options: DENY",
                              b"Content-Security-Policy: object-src 'none'; base-uri 'self'")
                     or re.fullmatch(rb'ETag: "[0-9a-f]{16}"', line) is not None
                     or re.fullmatch(rb"Content-Security-Policy: default-src 'none'; img-src 'self'; "
                                     rb"style-src 'sha256-[A-Za-z0-9+/]{43}='; form-action 'self'; "
                                     rb"frame-ancestors 'none'; base-uri 'none'", line) is not None)
            if not fixed and (not m or m.group(1) not in (b"Content-type", b"Set-Cookie")):
                problems.append("unexpected header line %r" % line[:80])
            elif m.group(1) == b"Set-Cookie" and not line.startswith(b"Set-Cookie: vovadovu="):
                problems.append("foreign cookie %r" % line[:80])
        if page.head.count(b"Content-type: ") != 1:
            problems.append("%d Content-type lines" % page.head.count(b"Content-type: "))
        self.check(not problems, "%s: header block: %s" % (where, "; ".join(problems)))
        bad = []
        for codec in CODECS:
            tok = page.tokens[codec]
            bad += ["%s %s=%r" % (t, a, v[:60]) for t, a, v in tok.urls if squeeze(v).startswith(BAD_SCHEMES)]
            bad += ["refresh %r" % c[:60] for c in tok.refresh
                    if not re.match(r"^\s*\d+\s*;\s*url=\./", c, re.IGNORECASE)]
        self.check(not bad, "%s: script address: %s" % (where, "; ".join(sorted(set(bad)))))

    def compare(self, case, hostile, twin):
        where = "%s | %s" % (case, hostile.label)
        for codec in CODECS:
            h, t = hostile.tokens[codec], twin.tokens[codec]
            if h.structure == t.structure:
                self.passed += 1
                continue
            k = 0
            while k < min(len(h.structure), len(t.structure)) and h.structure[k] == t.structure[k]:
                k += 1
            lines = hostile.texts[codec].split("\n")
            line, col = h.where[k] if k < len(h.where) else (len(lines), 0)
            context = lines[line - 1][max(0, col - 80):col + 160] if 0 < line <= len(lines) else ""
            self.check(False, "%s (%s): structure differs at tag %d: hostile %s, neutral %s; hostile text: %r" % (
                where, codec, k, h.structure[k] if k < len(h.structure) else "end",
                t.structure[k] if k < len(t.structure) else "end", context))
            return

    def case(self, description, flow, expect):
        hostile_raw, hostile_facts = flow(lambda x: x)
        twin_raw, twin_facts = flow(neutral)
        hostile_pages = [Page(*p) for p in hostile_raw]
        twin_pages = [Page(*p) for p in twin_raw]
        for page in hostile_pages + twin_pages:
            self.page_alone(description, page)
        self.check(len(hostile_pages) == len(twin_pages),
                   "%s: %d pages with the hostile value, %d with the neutral one"
                   % (description, len(hostile_pages), len(twin_pages)))
        for h, t in zip(hostile_pages, twin_pages):
            self.compare(description, h, t)
        for key, h in hostile_facts.items():
            t = twin_facts.get(key)
            if isinstance(h, list):
                self.check(h == t, "%s | %s: non-message lines differ: hostile has %r" % (
                    description, key, [line[:60] for line in (h or []) if line not in (t or [])][:5]))
            else:
                self.check(h == t, "%s: %s is %r with the hostile value, %r with the neutral one"
                           % (description, key, h, t))
        # What the case is meant to reach: a hostile value that never got shown would prove nothing.
        for key, want in expect.items():
            self.check(hostile_facts.get(key) == want, "%s: %s is %r, meant to be %r"
                       % (description, key, hostile_facts.get(key), want))


TABLE = []


def run_case(index):
    result = Result()
    description, flow, expect = TABLE[index]
    try:
        result.case(description, flow, expect)
    except Exception as e:  # a broken case is a failure, not the end of the run
        result.check(False, "%s: test error %r" % (description, e))
    return description, result


def main():
    global PROGRAM, TABLE
    if len(sys.argv) != 2:
        print("usage: hostile_test.py path/to/bbs.cgi", file=sys.stderr)
        return 2
    PROGRAM = os.path.abspath(sys.argv[1])
    if not os.access(PROGRAM, os.X_OK):
        print("not an executable: %s" % PROGRAM, file=sys.stderr)
        return 1
    TABLE = cases()
    # Cases are independent (each run has its own board directory), so they are spread over processes;
    # the workers inherit the table by fork.
    workers = max(1, min(8, os.cpu_count() or 1))
    with multiprocessing.get_context("fork").Pool(workers) as pool:
        results = pool.map(run_case, range(len(TABLE)), chunksize=4)
    total = Result()
    for description, result in results:
        if result.failed:
            print("FAIL %s" % description)
            for message in result.messages:
                print("  " + message)
        total.passed += result.passed
        total.failed += result.failed
        total.pages += result.pages
    line = "hostile: %d inputs tried, %d pages checked, %d failures" % (len(TABLE), total.pages, total.failed)
    print(line)
    if os.environ.get("BBS_SUMMARY_DIR"):
        os.makedirs(os.environ["BBS_SUMMARY_DIR"], exist_ok=True)
        with open(os.path.join(os.environ["BBS_SUMMARY_DIR"], "hostile.txt"), "a") as f:
            f.write(line + "\n")
    print("%d passed, %d failed" % (total.passed, total.failed))
    return 0 if total.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
