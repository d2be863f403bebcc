#!/usr/bin/env bash
# The end-to-end scenario of the board, the same for every web server (sourced, bash).
# shellcheck shell=bash
#
# Sourced by tests/e2e/server.sh after common.sh: e2e_scenario BOARD_DIR runs every check against
# $E2E_BASE (the server's http://127.0.0.1:PORT). Run on its own it checks a board that is
# already being served:
#   tests/e2e/scenario.sh http://127.0.0.1:8080 BOARD_DIR
# BOARD_DIR must be the served directory and hold nothing but the program yet: the scenario
# creates, posts to and deletes from boards there.

# The Shift_JIS bytes of a UTF-8 text.
sjis() { printf '%s' "$1" | iconv -f UTF-8 -t SHIFT_JIS; }

# Every byte as %XX, upper-case, the way a browser sends the bytes it does not leave alone.
pct_all() { od -An -v -tx1 | tr -d ' \n' | sed 's/../%&/g' | tr a-f A-F; }

# The number of times TEXT occurs in FILE (any bytes, not counted per line).
count_of() { LC_ALL=C grep -aoF -- "$2" "$1" | wc -l; }

# The last body does not hold TEXT, in any letter case.
body_lacks() { ! LC_ALL=C grep -qaiF -- "$1" "$E2E_BODY"; }

header_has() { LC_ALL=C grep -qaiF -- "$1" "$E2E_HEADERS"; }

# A file placed in the board directory, owned like the directory: the server, which may run as
# another user, must be able to rewrite it.
make_board_file() {
  printf '%s' "$2" >"$SC_BOARD/$1"
  if e2e_is_root; then chown --reference="$SC_BOARD" "$SC_BOARD/$1"; fi
  return 0
}

# What the board directory holds: every name, and the checksum of every regular file but the
# boards' lock files, whose 8 bytes are the number of the next writer's turn: a post that is
# refused has waited its turn for the board too.
board_state() {
  (cd "$SC_BOARD" && find . -mindepth 1 -printf '%p %y %s\n' | LC_ALL=C sort &&
    find . -type f ! -name '.*.ini.lock' -exec md5sum {} + | LC_ALL=C sort -k 2)
}

# POST BODY (urlencoded) to PATH; extra curl arguments come first.
post() {
  local path=${*: -1} body=${*: -2:1}
  fetch "${@:1:$#-2}" -H 'Content-Type: application/x-www-form-urlencoded' --data-binary "$body" "$path"
}

# The posting form body of a board page: form_body CODE NAME EMAIL HOMEPAGE MESSAGE COOKIE, the
# four texts given in UTF-8, each converted to CODE (SHIFT_JIS, EUC-JP or ISO-2022-JP) and
# percent-encoded byte by byte.
form_body() {
  local code=$1
  printf 'name=%s&email=%s&homepage=%s&message=%s&cookie=%s' "$(encode_to "$code" "$2")" \
    "$(encode_to "$code" "$3")" "$(encode_to "$code" "$4")" "$(encode_to "$code" "$5")" "$6"
}
encode_to() { printf '%s' "$2" | iconv -f UTF-8 -t "$1" | pct_all; }

# A delete token: the expiry in decimal, "x", and 64 small hexadecimal letters.
is_token() { printf '%s' "$1" | LC_ALL=C grep -Eqx '[0-9]+x[0-9a-f]{64}'; }
# The hidden values of the message list page: the token, and the line digest of the message
# whose row holds TEXT.
list_password() { LC_ALL=C sed -n 's/^VALUE="\([A-Za-z0-9]*\)"><INPUT TYPE="hidden" NAME="del_target"$/\1/p' "$E2E_BODY" | head -n 1; }
list_target() {
  LC_ALL=C awk -v text="$1" '
    /^VALUE="[A-Za-z0-9]*"><INPUT TYPE="submit"/ { split($0, q, "\""); target = q[2] }
    index($0, text) { print target; exit }' "$E2E_BODY"
}

# Through ADMIN_URL, the admin page of a board without a password yet: sets one, logs in with it
# and deletes the message holding TEXT. Checks, each named after PREFIX, that the password took
# and that BOARD_FILE lost TEXT and kept KEPT.
#   admin_password_and_delete PREFIX ADMIN_URL BOARD_FILE TEXT KEPT
admin_password_and_delete() {
  local who=$1 url=$2 file=$3 text=$4 kept=$5 digest target
  post 'password=&c_password1=s3cret&c_password2=s3cret' "$url"
  check "${who}password change: done" body_has 'password was changed'
  # shellcheck disable=SC2016 # the text of a hash
  check "${who}password change: the board file holds an Argon2id hash" file_has "$file" 'password=$argon2id$'
  post 'password=s3cret&c_password1=&c_password2=' "$url"
  digest=$(list_password)
  target=$(list_target "$text")
  post "password=$digest&del_target=$target" "$url"
  check "${who}admin delete: the deletion page" body_has "$(sjis '削除中..')"
  check "${who}admin delete: gone from the board file" not file_has "$file" "$text"
  check "${who}admin delete: the other message stays" file_has "$file" "$kept"
}

# shellcheck disable=SC2317 # the checks below are called through check
e2e_scenario() {
  SC_BOARD=$1
  local t=$E2E_TMP
  local registered admin_entrance admin_mode deleting wrong_password url_error open_failure
  registered=$(sjis '登録しました.')
  admin_entrance=$(sjis '管理者モードへの入口')
  admin_mode=$(sjis '管理者モード')
  deleting=$(sjis '削除中..')
  wrong_password=$(sjis 'パスワードが違います.')
  url_error=$(sjis 'URLパラメータのエラーです.')
  open_failure=$(sjis 'ファイルを開けません.')

  touch "$t/start"

  # --- the default board page, created on its first view
  check "no board file before the first view" test ! -e "$SC_BOARD/vovadovu.ini"
  fetch /bbs.cgi
  check "board page: 200 text/html" test "$status ${ctype%%;*}" = "200 text/html"
  check "board page: title" body_has "<TITLE>VORLA BBS</TITLE>"
  check "board page: form posts to bbs.cgi?post" body_has 'ACTION="bbs.cgi?post"'
  check "board page: the first view created vovadovu.ini" test -s "$SC_BOARD/vovadovu.ini"
  check "board page: vovadovu.ini belongs to the server's user" \
    test "$(stat -c %U "$SC_BOARD/vovadovu.ini")" = "$(stat -c %U "$SC_BOARD")"
  cp "$E2E_BODY" "$t/board-page"
  cp "$SC_BOARD/vovadovu.ini" "$t/default-board"
  fetch /
  check "/: the same page as /bbs.cgi" test "$status" = 200 -a -s "$E2E_BODY"
  check "/: the same bytes as /bbs.cgi" cmp -s "$E2E_BODY" "$t/board-page"

  # --- the built-in pictures: the bytes the program itself prints
  local name
  for name in bg.gif side.gif pokko.gif numberbg.gif; do
    (cd "$SC_BOARD" && REMOTE_ADDR=127.0.0.1 ./bbs.cgi "$name") >"$t/direct"
    cgi_body "$t/direct" "$t/$name"
    fetch "/bbs.cgi?$name"
    check "$name: 200 image/gif" test "$status $ctype" = "200 image/gif"
    check "$name: the program's own bytes ($(wc -c <"$t/$name") bytes)" cmp -s "$E2E_BODY" "$t/$name"
  done

  # --- what a browser may keep: pictures a week, the board page while unchanged; a tag sent
  # back gets 304 with no body through the server (weak and "-gzip" forms included)
  local tag page_tag
  fetch /bbs.cgi?side.gif
  tag=$(LC_ALL=C sed -n 's/^ETag: \("[0-9a-f]*"\)\r\{0,1\}$/\1/ip' "$E2E_HEADERS")
  check "side.gif: kept a week" header_has "Cache-Control: public, max-age=604800"
  check "side.gif: a tag" test -n "$tag"
  fetch -H "If-None-Match: $tag" /bbs.cgi?side.gif
  check "side.gif: its tag gets 304 and no body" test "$status" = 304 -a ! -s "$E2E_BODY"
  check "side.gif: the 304 carries the tag" header_has "ETag: $tag"
  fetch -H 'If-None-Match: "0000000000000000"' /bbs.cgi?side.gif
  check "side.gif: another tag gets the picture" cmp -s "$E2E_BODY" "$t/side.gif"
  fetch /bbs.cgi
  page_tag=$(LC_ALL=C sed -n 's/^ETag: \("[0-9a-f]*"\)\r\{0,1\}$/\1/ip' "$E2E_HEADERS")
  check "board page: revalidated every time" header_has "Cache-Control: private, no-cache"
  check "board page: a tag" test -n "$page_tag"
  local form
  for form in "$page_tag" "W/$page_tag" "${page_tag%\"}-gzip\"" "\"x\", W/$page_tag"; do
    fetch -H "If-None-Match: $form" /bbs.cgi
    check "board page: If-None-Match $form gets 304 and no body" test "$status" = 304 -a ! -s "$E2E_BODY"
  done
  fetch -H 'If-None-Match: "0000000000000000"' /bbs.cgi
  check "board page: another tag gets the whole page" cmp -s "$E2E_BODY" "$t/board-page"
  fetch /bbs.cgi?admin
  check "admin: never kept" header_has "Cache-Control: no-store"

  # --- one Japanese text posted in Shift_JIS, EUC-JP and JIS: stored and shown in Shift_JIS
  local author message homepage=http://example.jp/ email=hanako@example.jp sj_author sj_message code
  local cookie_name
  author='山田花子'
  message='掲示板のテストです。カタカナ、ひらがな、漢字。'
  sj_author=$(sjis "$author")
  sj_message=$(sjis "$message")
  # The cookie holds every byte of the name as "%" and two lower-case hex digits.
  cookie_name=$(sjis "$author" | od -An -v -tx1 | tr -d ' \n' | sed 's/../%&/g')
  local jar=$t/cookies
  : >"$jar"
  post -c "$jar" "$(form_body SHIFT_JIS "$author" "$email" "$homepage" "$message" haveit)" /bbs.cgi?post
  check "post (Shift_JIS): 200 text/html" test "$status ${ctype%%;*}" = "200 text/html"
  check "post (Shift_JIS): the confirmation page" body_has "$registered"
  check "post (Shift_JIS): refreshes to the board page" body_has 'CONTENT="1; URL=./bbs.cgi">'
  check "post (Shift_JIS): Set-Cookie vovadovu with the encoded name" \
    header_has "Set-Cookie: vovadovu=[name]$cookie_name+[email]"
  check "post (Shift_JIS): the cookie jar holds vovadovu" grep -q 'vovadovu' "$jar"
  for code in EUC-JP ISO-2022-JP; do
    post "$(form_body "$code" "$author" "$email" "$homepage" "$message" havenotit)" /bbs.cgi?post
    check "post ($code): the confirmation page" body_has "$registered"
    check "post ($code): no Set-Cookie with havenotit" not header_has "Set-Cookie"
  done
  fetch /bbs.cgi
  check "board page: the message three times, all in Shift_JIS" test "$(count_of "$E2E_BODY" "$sj_message")" = 3
  check "board page: the name three times, all in Shift_JIS" test "$(count_of "$E2E_BODY" "$sj_author")" = 3
  check "board file: the message three times in Shift_JIS" test "$(count_of "$SC_BOARD/vovadovu.ini" "$sj_message")" = 3
  check "board file: no EUC-JP or JIS bytes were stored" \
    test "$(count_of "$SC_BOARD/vovadovu.ini" "$(printf '%s' "$message" | iconv -f UTF-8 -t EUC-JP)")" = 0 -a \
    "$(count_of "$SC_BOARD/vovadovu.ini" $'\e$B')" = 0
  # The default board shows the poster's ID of the day instead of the address and the browser:
  # the same for the three posts from one address.
  check "board page: one ID of the day for the three posts" \
    test "$(LC_ALL=C grep -ao 'ID:[A-Za-z0-9_-]\{8\} </EM>' "$E2E_BODY" | sort -u | wc -l)" = 1 -a \
    "$(LC_ALL=C grep -ao 'ID:[A-Za-z0-9_-]\{8\} </EM>' "$E2E_BODY" | wc -l)" = 3
  check "board page: not the poster's address" not body_has "127.0.0.1"
  check "board page: not the poster's browser" not body_has "curl/"
  check "board page: the posts changed its tag" not header_has "ETag: $page_tag"
  fetch -H "If-None-Match: $page_tag" /bbs.cgi
  check "board page: the old tag gets the whole page" test "$status" = 200 -a -s "$E2E_BODY"

  # --- what browsers send for characters outside Shift_JIS, and addresses with queries
  post 'name=%26%23128512%3B&message=%26%2312316%3B+https%3A%2F%2Fe.jp%2F%3Fa%3D1%26b%3D2&cookie=havenotit' /bbs.cgi?post
  fetch /bbs.cgi
  check "board page: a character reference in the name shows as the character" body_has '<FONT SIZE="+1">&#128512;'
  check "board page: https with a query is one link" \
    body_has '&#12316; <A HREF="https://e.jp/?a=1&amp;b=2" REL="nofollow ugc">https://e.jp/?a=1&amp;b=2</A>'

  # --- the cookie refills the form; ?rmcookie clears it
  fetch -b "$jar" /bbs.cgi
  check "cookie: the form's name is refilled" body_has "NAME=\"name\" ID=\"name\" VALUE=\"$sj_author\""
  check "cookie: the form's e-mail address is refilled" body_has "NAME=\"email\" ID=\"email\" VALUE=\"$email\""
  check "cookie: the form's home page is refilled" body_has "NAME=\"homepage\" ID=\"homepage\" VALUE=\"$homepage\""
  fetch -b "$jar" -c "$jar" /bbs.cgi?rmcookie
  check "rmcookie: 200 text/html" test "$status ${ctype%%;*}" = "200 text/html"
  check "rmcookie: an expired vovadovu cookie" header_has "Set-Cookie: vovadovu=; expires=WED, 10-MAR-1999"
  check "rmcookie: the jar holds no vovadovu value any more" not grep -q 'vovadovu' "$jar"
  fetch -b "$jar" /bbs.cgi
  check "rmcookie: the form has no name VALUE" body_has 'NAME="name" ID="name"></TD>'

  # --- a named board, set up by an empty board file
  make_board_file x.ini ''
  fetch '/bbs.cgi?x'
  check "board x: 200 text/html" test "$status ${ctype%%;*}" = "200 text/html"
  check "board x: form posts to bbs.cgi?post+x" body_has 'ACTION="bbs.cgi?post+x"'
  check "board x: x.ini now holds the default board" cmp -s "$SC_BOARD/x.ini" "$t/default-board"
  cp "$SC_BOARD/vovadovu.ini" "$t/vovadovu-before"
  post "$(form_body SHIFT_JIS 'x-one' '' '' 'first message of x' havenotit)" '/bbs.cgi?post+x'
  check "board x: post confirmed" body_has "$registered"
  check "board x: refreshes to ./bbs.cgi?x" body_has 'CONTENT="1; URL=./bbs.cgi?x">'
  post "$(form_body EUC-JP 'x-two' '' '' "second message of x $message" havenotit)" '/bbs.cgi?post+x'
  fetch '/bbs.cgi?x'
  check "board x: both messages shown" body_has 'first message of x'
  check "board x: the EUC-JP message shown in Shift_JIS" body_has "second message of x $sj_message"
  check "board x: the default board was not touched" cmp -s "$SC_BOARD/vovadovu.ini" "$t/vovadovu-before"

  # Names are taken byte for byte, whatever the server does with shell characters in the
  # words it passes: "~", and a Shift_JIS name whose second byte is "\" (0x5C).
  local odd odd_query
  for odd in 'a~b' "$(sjis '表示')"; do
    odd_query=$(printf '%s' "$odd" | pct_all)
    make_board_file "$odd.ini" ''
    fetch "/bbs.cgi?$odd_query"
    check "board $odd_query: its empty board file was set up" cmp -s "$SC_BOARD/$odd.ini" "$t/default-board"
    post "$(form_body SHIFT_JIS 'odd' '' '' "message of board $odd_query" havenotit)" "/bbs.cgi?post+$odd_query"
    check "board $odd_query: the post went to its own board file" file_has "$SC_BOARD/$odd.ini" "message of board $odd_query"
  done

  # --- past logs: a board of archive=1 and max=1, whose seventh post moves Nos. 1-6 to its archive
  local k part sakura past_text
  sakura=$(sjis '桜')
  make_board_file past.ini $'archive=1\nmax=1\nmessage lines:\n'
  for k in 1 2 3 4 5 6 7; do
    past_text="past message $k"
    [ "$k" = 2 ] && past_text="past message 2 桜の花"
    post "$(form_body SHIFT_JIS 'past' '' '' "$past_text" havenotit)" '/bbs.cgi?post+past'
  done
  check "board past: the seventh post left one message on the board" test "$(grep -c '^\*' "$SC_BOARD/past.ini")" = 1
  fetch '/bbs.cgi?archive=&board=past'
  check "archive index: 200 text/html" test "$status ${ctype%%;*}" = "200 text/html"
  part=$(LC_ALL=C sed -n 's/.*HREF="bbs\.cgi?archive=\([0-9]\{4\}-[0-9]\{2\}\)&amp;board=past".*/\1/p' "$E2E_BODY" | head -n 1)
  check "archive index: a month's link" test -n "$part"
  check "archive index: the month holds six messages" body_has "</A> (6$(sjis '件'))"
  fetch "/bbs.cgi?archive=$part&board=past"
  check "archive $part: 200 text/html" test "$status ${ctype%%;*}" = "200 text/html"
  check "archive $part: the oldest message" body_has 'past message 1<BR>'
  check "archive $part: the sixth message" body_has 'past message 6<BR>'
  check "archive $part: not the message left on the board" body_lacks 'past message 7'
  check "archive $part: no posting form" body_lacks 'NAME="bbsf"'
  fetch "/.past.archive/$part.ini"
  check "/.past.archive/$part.ini: refused ($status)" refused 'past message'
  for k in 1 7; do
    fetch "/bbs.cgi?no=$k&board=past"
    check "permalink $k: 200 text/html" test "$status ${ctype%%;*}" = "200 text/html"
    check "permalink $k: the message" body_has "past message $k<BR>"
  done
  # The word as a browser sends the search form: Shift_JIS, with the form's hidden 漢字.
  fetch "/bbs.cgi?board=past&kanji=$(sjis '漢字' | pct_all)&search=$(printf '%s' "$sakura" | pct_all)"
  check "search: 200 text/html" test "$status ${ctype%%;*}" = "200 text/html"
  check "search: the archived message, its hit marked" body_has "past message 2 <MARK>$sakura</MARK>"
  check "search: a link to its permalink" body_has 'HREF="bbs.cgi?no=2&amp;board=past"'
  check "search: one result" test "$(count_of "$E2E_BODY" '<MARK>')" = 1
  fetch '/bbs.cgi?feed=atom&board=past'
  check "feed: 200 application/atom+xml" test "$status ${ctype%%;*}" = "200 application/atom+xml"
  check "feed: an Atom feed" body_has '<feed xmlns="http://www.w3.org/2005/Atom"'
  check "feed: the newest message" body_has '<content type="html">past message 7</content>'

  # The words of these pages name boards as ever when they stand alone.
  for name in archive search feed no board page; do
    make_board_file "$name.ini" ''
    fetch "/bbs.cgi?$name"
    check "board $name: 200 text/html, its own page" \
      test "$status ${ctype%%;*}" = "200 text/html" -a "$(count_of "$E2E_BODY" "ACTION=\"bbs.cgi?post+$name\"")" = 1
    check "board $name: its empty board file was set up" cmp -s "$SC_BOARD/$name.ini" "$t/default-board"
  done

  # --- administration of board x: empty password, change, list, delete, old password refused
  fetch '/bbs.cgi?admin+x'
  check "admin x: entrance page" body_has "<TITLE>VORLA BBS $admin_entrance</TITLE>"
  check "admin x: entrance form posts to ./bbs.cgi?admin+x" body_has 'ACTION="./bbs.cgi?admin+x"'
  post 'password=&c_password1=&c_password2=' '/bbs.cgi?admin+x'
  check "admin x: empty password of a new board logs in" body_has "<TITLE>VORLA BBS $admin_mode</TITLE>"
  check "admin x: the list shows both messages" body_has 'first message of x'
  check "admin x: the delete forms carry a token, not the empty password" \
    is_token "$(list_password)"
  check "admin x: a delete form for each message" test "$(count_of "$E2E_BODY" 'NAME="del_target"')" = 2
  post 'password=&c_password1=s3cret&c_password2=s3cret' '/bbs.cgi?admin+x'
  check "admin x: password was changed" body_has 'password was changed'
  local digest target
  digest=$(list_password)
  check "admin x: the delete forms carry a token" is_token "$digest"
  check "admin x: x.ini holds an Argon2id hash" file_has "$SC_BOARD/x.ini" 'password=$argon2id$v=19$m='
  check "admin x: x.ini holds neither the token nor the password" \
    not grep -q -e "$digest" -e 's3cret' "$SC_BOARD/x.ini"
  post 'password=s3cret&c_password1=&c_password2=' '/bbs.cgi?admin+x'
  check "admin x: the new password logs in" body_has 'first message of x'
  digest=$(list_password)
  target=$(list_target 'first message of x')
  check "admin x: a line digest for the first message" test "${#target}" = 64
  post "password=$digest&del_target=$target" '/bbs.cgi?admin+x'
  check "admin x: the deletion page" body_has "$deleting"
  check "admin x: the deletion page shows the message" body_has 'first message of x'
  check "admin x: x.ini no longer holds it" not file_has "$SC_BOARD/x.ini" 'first message of x'
  fetch '/bbs.cgi?x'
  check "board x: the deleted message is gone from the page" body_lacks 'first message of x'
  check "board x: the other message stays" body_has 'second message of x'
  post 'password=s3cret&c_password1=&c_password2=' '/bbs.cgi?admin+x'
  target=$(list_target 'second message of x')
  cp "$SC_BOARD/x.ini" "$t/x-before"
  post 'password=&c_password1=&c_password2=' '/bbs.cgi?admin+x'
  check "admin x: the old (empty) password is refused" body_has 'please confirm your password'
  post "password=&del_target=$target" '/bbs.cgi?admin+x'
  check "admin x: a delete with the old digest is refused" body_has "$wrong_password"
  post "password=NOT${digest:3}&del_target=$target" '/bbs.cgi?admin+x'
  check "admin x: a delete with a wrong digest is refused" body_has "$wrong_password"
  check "admin x: refused deletes left x.ini alone" cmp -s "$SC_BOARD/x.ini" "$t/x-before"

  # --- nothing but the program is served: board files (any letter case), dot files, other files
  make_board_file UPPER.INI 'marker-upper-ini'
  make_board_file Mixed.Ini 'marker-mixed-ini'
  make_board_file .x.ini.tmp 'marker-temporary-file'
  make_board_file .z.ini.lock 'marker-lock-file'
  make_board_file .hidden 'marker-dot-file'
  make_board_file notes.txt 'marker-other-file'
  mkdir -p "$SC_BOARD/sub" "$SC_BOARD/.vovadovu.archive"
  make_board_file sub/y.ini 'marker-sub-ini'
  # A part of a board's archive: a file in a dot directory, which an end-anchored rule on file
  # names alone would let through for any name but *.ini.
  make_board_file .vovadovu.archive/2026-12.ini 'marker-archive-part'
  # From here on no request may make, change or remove anything in the board directory.
  board_state >"$t/state-before"
  local board_line='message lines:' elf=$'\x7fELF' request path
  for request in \
    "/vovadovu.ini:$board_line" "/VOVADOVU.INI:$board_line" "/Vovadovu.Ini:$board_line" \
    "/x.ini:$board_line" /UPPER.INI:marker-upper-ini /upper.ini:marker-upper-ini \
    /Mixed.Ini:marker-mixed-ini "/vovadovu.ini.:$board_line" "/vovadovu.ini/:$board_line" \
    "/vovadovu.ini%20:$board_line" "/vovadovu%2eini:$board_line" "/vovadovu%2Eini:$board_line" \
    "/vovadovu.%49NI:$board_line" "/%76ovadovu.ini:$board_line" "/./vovadovu.ini:$board_line" \
    "//vovadovu.ini:$board_line" "/sub/../vovadovu.ini:$board_line" "/sub/%2e%2e/vovadovu.ini:$board_line" \
    "/bbs.cgi/../x.ini:$board_line" "/bbs.cgi/vovadovu.ini:$board_line" "/bbs.cgi%2fvovadovu.ini:$board_line" \
    "/vovadovu.ini?x:$board_line" "/vovadovu.ini%3Fx:$board_line" \
    /.x.ini.tmp:marker-temporary-file /%2ex.ini.tmp:marker-temporary-file \
    /.z.ini.lock:marker-lock-file /%2ez.ini.lock:marker-lock-file \
    /.hidden:marker-dot-file /%2ehidden:marker-dot-file /notes.txt:marker-other-file \
    /.vovadovu.archive/2026-12.ini:marker-archive-part /%2evovadovu.archive/2026-12.ini:marker-archive-part \
    /.vovadovu.archive/2026-12.INI:marker-archive-part /.vovadovu.archive/:2026-12.ini \
    /.vovadovu.archive:2026-12.ini \
    /sub/y.ini:marker-sub-ini /sub/:y.ini /sub:y.ini "/BBS.CGI:$elf" "/bbs.cgi/:$elf" \
    "/bbs.cgi.:$elf" "/.bbs.cgi.new:$elf"; do
    path=${request%%:*}
    fetch "$path"
    check "$path: refused ($status)" refused "${request#*:}"
  done
  fetch -I /vovadovu.ini
  check "HEAD /vovadovu.ini: refused ($status)" refused
  fetch -X OPTIONS /vovadovu.ini
  check "OPTIONS /vovadovu.ini: refused ($status)" refused "$board_line"

  # --- board names from outside: leaving the directory, markup, header splitting
  local query
  for query in '..%2Fetc' 'a/b' '..' 'a..b' '%2E%2E' '..%2F..%2Fetc%2Fpasswd' 'post+..%2Fx' \
    'admin+a%2Fb' 'post+a/b' '%2Fetc%2Fpasswd' 'x+y+z'; do
    fetch "/bbs.cgi?$query"
    check "?$query: the URL parameter error page" url_error_page "$url_error"
  done
  post 'name=a&email=&homepage=&message=escape&cookie=havenotit' '/bbs.cgi?post+..%2Fx'
  check "POST ?post+..%2Fx: the URL parameter error page" url_error_page "$url_error"

  fetch '/bbs.cgi?%3Cscript%3Ealert(1)%3C/script%3E'
  check "?<script>…</script> with a /: the URL parameter error page" url_error_page "$url_error"
  fetch '/bbs.cgi?%3Cscript%3E'
  check "?<script>: the open failure page of a board without a file" \
    test "$status" = 200 -a "$(count_of "$E2E_BODY" "$open_failure")" = 1
  check "?<script>: no markup reflected" body_lacks '<script'
  fetch '/bbs.cgi?admin+%3Cscript%3E'
  check "?admin+<script>: the entrance page" body_has "$admin_entrance"
  check "?admin+<script>: the name %-encoded in the form action" body_has 'ACTION="./bbs.cgi?admin+%'
  check "?admin+<script>: no markup reflected" body_lacks '<script'
  fetch '/bbs.cgi?admin+%22%3E%3Cb%3E'
  check "?admin+\"><b>: the quote does not end the attribute" body_lacks '"><b>'

  # A server may refuse a line break in the query (400); if it passes it on, the program must
  # not let it out of the body.
  for query in 'a%0D%0ASet-Cookie:x=1' 'a%0D%0ASet-Cookie:x' 'admin+a%0D%0ASet-Cookie:x' \
    'a%0ASet-Cookie:x' 'rmcookie%0D%0ASet-Cookie:x'; do
    fetch "/bbs.cgi?$query"
    check "?$query: a page or a refusal ($status)" test "$status" = 200 -o "$status" = 400
    check "?$query: no header added" not header_has 'Set-Cookie'
    check "?$query: no line break let into the body" not grep -qai '^Set-Cookie' "$E2E_BODY"
  done

  # --- bodies too large, or shorter than they claim
  local big
  big="name=big&email=&homepage=&message=$(head -c 70000 /dev/zero | tr '\0' A)&cookie=haveit"
  post "$big" /bbs.cgi?post
  check "POST of ${#big} bytes: the post rejection page" body_has '<STRONG>?</STRONG>'
  check "POST of ${#big} bytes: no cookie for a body that was not read" not header_has 'Set-Cookie'
  post "password=&c_password1=&c_password2=&pad=$(head -c 70000 /dev/zero | tr '\0' B)" '/bbs.cgi?admin+x'
  check "admin POST of 70 KB: the entrance page, nothing listed" \
    test "$(count_of "$E2E_BODY" "$admin_entrance")" -ge 1 -a "$(count_of "$E2E_BODY" 'second message of x')" = 0
  head -c 2000000 /dev/zero | tr '\0' C >"$t/huge"
  fetch -H 'Content-Type: application/x-www-form-urlencoded' --data-binary @"$t/huge" /bbs.cgi?post
  check "POST of 2 MB: refused by the server or rejected ($status)" huge_refused
  fetch /bbs.cgi
  check "board page still whole after the large bodies" test "$(count_of "$E2E_BODY" "$sj_message")" = 3

  board_state >"$t/state-after"
  check "no board file was made, changed or removed by any refused or bad request" \
    same_files "$t/state-before" "$t/state-after"
  check "no board file was made outside the board directory" \
    test -z "$(find "$(dirname "$SC_BOARD")" -maxdepth 3 -iname '*.ini' -newer "$t/start" \
      ! -path "$SC_BOARD/*" -print -quit)"
  check "no temporary file of the board writer is left" \
    test -z "$(find "$SC_BOARD" -maxdepth 1 -name '.*.tmp' ! -name .x.ini.tmp -print -quit)"

  # --- a Content-Length shorter than the body: the program gets
  # "name=liar&email=&homepage=&message=cut%8" at most, and the server may take the rest for a
  # second request. At most one message is added, and the board stays whole.
  local before after
  before=$(grep -c '^\*' "$SC_BOARD/vovadovu.ini")
  post -H 'Content-Length: 40' 'name=liar&email=&homepage=&message=cut%82%A0+THE-UNCOUNTED-REST' /bbs.cgi?post
  check "lying Content-Length: answered ($status)" test -n "$status" -a "$status" != 000
  after=$(grep -c '^\*' "$SC_BOARD/vovadovu.ini")
  check "lying Content-Length: at most one message added ($before, then $after)" \
    test "$after" -ge "$before" -a "$after" -le $((before + 1))
  check "lying Content-Length: the rest of the body never reached the board" \
    not file_has "$SC_BOARD/vovadovu.ini" 'THE-UNCOUNTED-REST'
  check "lying Content-Length: the board file keeps its marker line" file_has "$SC_BOARD/vovadovu.ini" "$board_line"
  fetch /bbs.cgi
  check "lying Content-Length: the board page still shows every earlier message" \
    test "$status" = 200 -a "$(count_of "$E2E_BODY" "$sj_message")" = 3
}

# shellcheck disable=SC2317 # called through check
same_files() {
  cmp -s "$1" "$2" && return 0
  diff "$1" "$2" | head -n 20
  return 1
}

# shellcheck disable=SC2317 # called through check
url_error_page() { [ "$status" = 200 ] && body_has 'BGCOLOR="#FF7F7F"' && body_has "$1"; }

# shellcheck disable=SC2317 # called through check
huge_refused() {
  case $status in
    413) return 0 ;;
    200) body_has '<STRONG>?</STRONG>' ;;
    *) return 1 ;;
  esac
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  [ $# -eq 2 ] || {
    echo "usage: $0 BASE_URL BOARD_DIR   (a served board directory holding only the program)" >&2
    exit 2
  }
  # shellcheck source-path=SCRIPTDIR source=common.sh
  . "$(dirname "${BASH_SOURCE[0]}")/common.sh"
  e2e_require curl curl
  e2e_require iconv libc-bin
  e2e_init
  E2E_BASE=${1%/}
  e2e_scenario "$(cd "$2" && pwd)"
  e2e_finish
fi
