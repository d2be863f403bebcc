<?php
// The board page written in PHP, for the php and php-apcu columns of bench/fastcgi.sh: a peer
// that does the page's whole job in another language under php-fpm, beside the program under
// the same nginx config. Every request reads the board file named by the query string from the
// directory this script is in (as the program reads its boards beside itself), parses it the
// way the program does (src/board/inifile.cpp, src/board/settings.cpp) and sends the page with
// the program's body bytes (src/pages/board_page.cpp, src/base/fragments.cpp), which the bench
// compares with cmp before it measures anything. Everything stays raw Shift_JIS bytes: nothing
// is converted, and PHP's string functions only ever see bytes.
//
// With APCu on in php-fpm (apc.enabled=1), the part of the page that does not depend on the
// cookie is kept in APCu, keyed by the program's name, the board's path and the board file's
// identity as stat gives it (device, inode, size, mtime, ctime). A post, "?post+BOARD", is the
// durable write of post.php.
//
// Left out on purpose, since no request of the bench reaches them: the notice pages (a board that
// cannot be opened or is busy), the creation of a missing default board, the administration
// pages, the pictures, entity tags and 304s, and the finishing of an in-place rewrite that a
// killed writer left behind (nothing in the PHP peer's world rewrites a board in place).
declare(strict_types=1);

const BOARD_DEFAULT = 'vovadovu';  // the default board, and the name of the board's cookie
const NOTES_MAX = 300000;          // bytes of a board file that are read
const LINES_MAX = 5000;            // lines split; the last one holds the unsplit rest
const SHORT_BOARD = 10;            // a shorter board file is not a board (the program rewrites it)
const MESSAGE_MAX_LIMIT = 4970;    // a higher max= makes no page at all
const PATH_MAX_LEN = 255;          // longest board file path, ".ini" included
const PICTURES = ['bg.gif', 'side.gif', 'pokko.gif', 'numberbg.gif'];
// The head line that fits the page to a phone (src/base/fragments.cpp), unless phone=0.
const PHONE_HEAD = '<meta name="viewport" content="width=device-width,initial-scale=1"><style>@media (max-width:800px){' .
    'body{margin:6px}td{white-space:normal;overflow-wrap:anywhere}table{max-width:100%}' .
    'font[size^="-"]{font-size:16px}' .
    'form[name=bbsf] td{display:block;width:auto;padding:4px 6px}' .
    'form[name=bbsf] td[rowspan="5"],form[name=bbsf] img{display:none}form[name=bbsf] p{margin:0}' .
    'form[name=bbsf] font{word-break:keep-all}' .
    'input,textarea{font-size:16px;min-height:44px;max-width:100%;box-sizing:border-box}' .
    'textarea,input[size]{width:100%}input[type=submit]{min-width:44px}' .
    'input[type=radio]{width:44px;height:44px;margin:0;vertical-align:middle}' .
    'font[size="-1"]>a,form[name=bbss]>a{display:inline-block;box-sizing:border-box;min-width:44px;min-height:44px;' .
    "padding:10px 0;line-height:24px}font>a[href=\"mailto:\"]{display:none}}</style>\n";

// The build-time texts of the footer, as the bench read them from the build's CMake cache.
$site = require __DIR__ . '/site.php';

// The query as the program takes it (src/entry/dispatch.cpp): none, or one with "=", is the
// default board; otherwise words split at "+" and %-decoded. Returns [kind, board name], kind
// "page" or "post", or null for every request that the peer does not answer.
function request_of(string $query): ?array
{
    if ($query === '' || strpos($query, '=') !== false) {
        return ['page', BOARD_DEFAULT];
    }
    $words = [];
    foreach (explode('+', $query) as $word) {
        $decoded = preg_replace_callback('/%([0-9A-Fa-f]{2})/', fn ($m) => chr(hexdec($m[1])), $word);
        if (strpos($decoded, "\0") !== false) {
            return null; // "b1%00x" would be another name of board b1
        }
        $words[] = $decoded;
    }
    if (count($words) === 1) {
        // One word is a board unless it names another page or a picture.
        [$kind, $name] = ['page', $words[0]];
        if (in_array($name, ['post', 'admin', 'rmcookie'], true) || in_array($name, PICTURES, true)) {
            return null;
        }
    } elseif (count($words) === 2 && $words[0] === 'post') {
        [$kind, $name] = ['post', $words[1]];
    } else {
        return null;
    }
    $fits = strlen(__DIR__) + 1 + strlen($name) + 4 <= PATH_MAX_LEN;
    if (!$fits || strpos($name, '..') !== false || strpos($name, '/') !== false) {
        return null;
    }
    return [$kind, $name];
}

// The file at $path opened in $mode and locked ($lock: LOCK_SH or LOCK_EX), or null.
function open_locked(string $path, string $mode, int $lock)
{
    $fp = @fopen($path, $mode);
    if ($fp !== false && !flock($fp, $lock)) {
        fclose($fp);
        $fp = false;
    }
    return $fp === false ? null : $fp;
}

// The board file under a shared lock, as the program reads it: its first NOTES_MAX bytes and the
// fstat of what was read, or null when it cannot be read or is too short to be a board.
function read_board(string $path): ?array
{
    // The program's rewrites of a board in place hold the exclusive lock; this one waits for them.
    $fp = open_locked($path, 'rb', LOCK_SH);
    if ($fp === null) {
        return null;
    }
    $st = fstat($fp);
    stream_set_read_buffer($fp, 0); // one read of the whole board, not one for each 8 KiB
    $bytes = stream_get_contents($fp, NOTES_MAX);
    fclose($fp);
    if ($st === false || $bytes === false || strlen($bytes) < SHORT_BOARD) {
        return null;
    }
    return [$st, $bytes];
}

// A number as the program reads max= (atoi, kept within an int).
function read_decimal(string $s): int
{
    if (!preg_match('/^[ \t\n\v\f\r]*([+-]?)([0-9]*)/', $s, $m)) {
        return 0;
    }
    $digits = ltrim($m[2], '0');
    $v = strlen($digits) > 10 ? PHP_INT_MAX : (int) $digits;
    $v = $m[1] === '-' ? -min($v, 2147483648) : $v;
    return min($v, 2147483647);
}

// The board's lines: a CR or LF ends a line unless the byte before it is a Shift_JIS lead byte
// (then it is the second half of a character), CR LF and LF CR are one break, and the last of
// LINES_MAX lines keeps the rest unsplit. A line ends at a NUL byte, as a C string does.
function board_lines(string $bytes): array
{
    $lines = preg_split('/(?<![\x81-\x9F\xE0-\xFC])(?:\r\n|\n\r|\r|\n)/', $bytes, LINES_MAX);
    if (strpos($bytes, "\0") !== false) {
        foreach ($lines as &$line) {
            $nul = strpos($line, "\0");
            if ($nul !== false) {
                $line = substr($line, 0, $nul);
            }
        }
        unset($line);
    }
    return $lines;
}

// The settings that the page shows (phone: whether the head fits the page to phones), and the
// index of the marker line: each key in any ASCII
// letter case, the last line of a key counting; comments, message lines and empty lines hold
// none. The last marker line counts, and without one the messages start after line 0.
function board_settings(array $lines): array
{
    $settings = ['title' => null, 'target' => null, 'background' => null, 'bodytitle' => null,
                 'bodyoption' => null, 'max' => 50, 'phone' => true, 'marker' => 0];
    foreach ($lines as $k => $line) {
        if ($line === '' || $line[0] === ';' || $line[0] === '*') {
            continue;
        }
        if (strncasecmp($line, 'message lines:', 14) === 0) {
            $settings['marker'] = $k;
            continue;
        }
        $eq = strpos($line, '=');
        if ($eq === false) {
            continue;
        }
        $key = strtolower(substr($line, 0, $eq));
        if ($key === 'max') {
            $settings['max'] = read_decimal(substr($line, $eq + 1));
        } elseif ($key === 'phone') {
            // Fitted to phones unless the value is the word 0, spaces around it allowed.
            $settings['phone'] = trim(substr($line, $eq + 1), ' ') !== '0';
        } elseif ($key !== 'marker' && array_key_exists($key, $settings)) {
            $settings[$key] = substr($line, $eq + 1);
        }
    }
    return $settings;
}

// The page in four pieces, between which the three refilled form values go (name, e-mail, home
// page); an empty array for a board whose max= makes no page at all.
function page_parts(string $prog, string $board, array $lines): array
{
    $s = board_settings($lines);
    if ($s['max'] < 0 || $s['max'] > MESSAGE_MAX_LIMIT) {
        return [];
    }
    $suffix = $board === BOARD_DEFAULT ? '' : '+' . preg_replace_callback('/[^A-Za-z0-9._~-]/',
        fn ($m) => sprintf('%%%02X', ord($m[0])), $board);
    $p = "<HTML lang=\"ja\"><HEAD>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">\n";
    $p .= '<TITLE>' . ($s['title'] ?? 'VORLA BBS') . "</TITLE>\n";
    if (($s['target'] ?? '') !== '') {
        $p .= "<BASE TARGET=\"{$s['target']}\">\n";
    }
    $feed_board = $suffix === '' ? '' : '&amp;board=' . substr($suffix, 1);
    $p .= "<LINK REL=\"alternate\" TYPE=\"application/atom+xml\" HREF=\"$prog?feed=atom$feed_board\">\n";
    if ($s['phone']) {
        $p .= PHONE_HEAD;
    }
    $p .= '</HEAD><BODY BGCOLOR="#FFFFFF" TEXT="#000000" BACKGROUND="' .
        (($s['background'] ?? '') !== '' ? $s['background'] : "$prog?bg.gif") . "\">\n";
    $p .= ($s['bodytitle'] ?? '<STRONG><FONT FACE="Century Gothic" SIZE="+4">Message Board</FONT></STRONG>' .
        '<FONT SIZE="-2"><BR></FONT>') . "\n";
    $p .= <<<HTML
<FORM METHOD="POST" ACTION="$prog?post$suffix" TARGET="_self" NAME="bbsf">
<INPUT TYPE="hidden" NAME="kanji" VALUE="\x8A\xBF\x8E\x9A">
    <TABLE  BORDER="0" CELLPADDING="6" CELLSPACING="0">
        <TR>
            <TD NOWRAP ROWSPAN="5" BACKGROUND="$prog?side.gif" WIDTH="14"><FONT SIZE="-1">\x81@ </FONT><BR></TD>
            <TD VALIGN="top" NOWRAP BGCOLOR="#C1FFD2"><FONT SIZE="-1"><LABEL FOR="name">\x96\xBC\x91O\x81F</LABEL> </FONT></TD>
            <TD VALIGN="top" NOWRAP WIDTH="100%" BGCOLOR="#C1FFD2"><INPUT
            TYPE="text" SIZE="30" NAME="name" ID="name"
HTML;
    $parts = [$p];
    $parts[] = <<<HTML
></TD>
        </TR>
        <TR>
            <TD VALIGN="top" NOWRAP BGCOLOR="#C1FFD2"><FONT SIZE="-1"><LABEL FOR="email">\x93d\x8Eq\x83\x81\x81[\x83\x8B\x81F</LABEL> </FONT></TD>
            <TD VALIGN="top" NOWRAP BGCOLOR="#C1FFD2"><INPUT TYPE="text" SIZE="50" NAME="email" ID="email"
HTML;
    $parts[] = <<<HTML
></TD>
        </TR>
        <TR>
            <TD VALIGN="top" NOWRAP BGCOLOR="#C1FFD2"><FONT SIZE="-1"><LABEL FOR="homepage">\x83z\x81[\x83\x80\x83y\x81[\x83W\x81F</LABEL> </FONT></TD>
            <TD VALIGN="top" NOWRAP BGCOLOR="#C1FFD2"><INPUT TYPE="text" SIZE="50" NAME="homepage" ID="homepage"
HTML;
    $p = <<<HTML
></TD>
        </TR>
        <TR>
            <TD VALIGN="top" NOWRAP BGCOLOR="#C1FFD2" ROWSPAN="2"><FONT SIZE="-1"><LABEL FOR="message">\x83\x81\x83b\x83Z\x81[\x83W\x81F</LABEL> </FONT><BR><P
            ALIGN="right"><IMG SRC="$prog?pokko.gif" ALIGN="bottom" WIDTH="59" height="89"
            ALT="\x82\xDB\x82\xC1\x82\xB1"></P></TD>
            <TD VALIGN="top" NOWRAP BGCOLOR="#C1FFD2"><TEXTAREA NAME="message" ID="message" ROWS="4" COLS="56"
            WRAP="soft"></TEXTAREA></TD>
        </TR>
        <TR>
            <TD VALIGN="top" NOWRAP BGCOLOR="#C1FFD2"><INPUT TYPE="submit" VALUE="    \x93o\x98^    "> <FONT
            SIZE="-1">\x81@\x81@\x83N\x83b\x83L\x81[\x82\xF0 <LABEL><INPUT TYPE="radio" NAME="cookie" VALUE="haveit" CHECKED>\x90H\x82\xD7\x82\xE9\x82\xE6</LABEL> 
            <LABEL><INPUT TYPE="radio" NAME="cookie" VALUE="havenotit">\x90H\x82\xD7\x82\xC8\x82\xA2\x82\xE6</LABEL></FONT></TD>
        </TR>
    </TABLE>
</FORM>

HTML;
    if (($s['bodyoption'] ?? '') !== '') {
        $p .= "{$s['bodyoption']}\n\n";
    }
    // The search form and the archive's link (pages/search.cpp).
    $named = $board !== BOARD_DEFAULT;
    $param = $named ? '&amp;board=' . substr($suffix, 1) : '';
    $p .= "<FORM METHOD=\"GET\" ACTION=\"$prog\" NAME=\"bbss\">" .
        ($named ? '<INPUT TYPE="hidden" NAME="board" VALUE="' . htmlspecialchars($board, ENT_COMPAT | ENT_SUBSTITUTE, 'ISO-8859-1') . '">' : '') .
        "<INPUT TYPE=\"hidden\" NAME=\"kanji\" VALUE=\"\x8A\xBF\x8E\x9A\"><LABEL FOR=\"search\">\x83\x8F\x81\x5B\x83\x68\x8C\x9F\x8D\xF5</LABEL> " .
        "<INPUT TYPE=\"text\" NAME=\"search\" ID=\"search\" SIZE=\"24\"> <INPUT TYPE=\"submit\" VALUE=\"\x8C\x9F\x8D\xF5\"> " .
        "<A HREF=\"$prog?archive=$param\">\x89\xDF\x8B\x8E\x83\x8D\x83\x4F</A></FORM>\n";
    // The newest messages: the message lines right after the marker, up to max=; comments and
    // empty lines are passed over, and any other line ends the list.
    $head = "<TABLE BORDER=\"0\" CELLSPACING=\"0\" CELLPADDING=\"2\">\n    <TR>\n" .
        "        <TD WIDTH=\"56\" NOWRAP ROWSPAN=\"3\" COLSPAN=\"2\" VALIGN=\"top\" BGCOLOR=\"#778EFF\"\n" .
        "        background=\"$prog?numberbg.gif\"><P ALIGN=\"center\"><FONT FACE=\"Century Gothic\" " .
        'COLOR="#FFFF80" SIZE="+3"><STRONG>';
    $line_start = "</STRONG></FONT></TD>\n        ";
    $tail = "\n\n    </TR>\n</TABLE>\n<BR>\n";
    $shown = 0;
    $count = count($lines);
    for ($m = $s['marker'] + 1; $m < $count && $shown < $s['max']; $m++) {
        $line = $lines[$m];
        if ($line === '' || $line[0] === ';') {
            continue;
        }
        if ($line[0] !== '*') {
            break;
        }
        // A numbered message shows its number for good, linked to its permalink (pages/archive_page.cpp).
        ++$shown;
        $cell = preg_match('/^\*<!--No\.([1-9][0-9]{0,17})-->/', $line, $no)
            ? "<A ID=\"n{$no[1]}\" HREF=\"$prog?no={$no[1]}$param\" STYLE=\"color:#FFFF80\"><FONT SIZE=\"-1\">No.</FONT>{$no[1]}</A>"
            : $shown;
        $p .= $head . $cell . $line_start . substr($line, 1) . $tail;
    }
    global $site;
    $p .= "<HR SIZE=\"3\" COLOR=\"#778EFF\">\n<P ALIGN=\"RIGHT\"><RIGHT><FONT SIZE=\"-1\">VORLA BBS {$site['credits']}<BR>\n" .
        "<A HREF=\"mailto:{$site['contact']}\">{$site['contact']}</A></FONT>\n</RIGHT></P>\n</BODY></HTML>\n";
    $parts[] = $p;
    return $parts;
}

// Whether the decimal character reference at the start of $ref names a character that a page
// may show as itself; its length, or 0 (src/base/html.cpp).
function char_ref_length(string $ref): int
{
    if (!preg_match('/^&#([0-9]{1,7});/', $ref, $m)) {
        return 0;
    }
    $v = (int) $m[1];
    $hidden = $v < 0x20 || ($v >= 0x7F && $v <= 0x9F) || ($v >= 0xD800 && $v <= 0xDFFF) ||
        ($v >= 0x200B && $v <= 0x200F) || ($v >= 0x202A && $v <= 0x202E) || ($v >= 0x2066 && $v <= 0x2069) ||
        $v === 0xFEFF || ($v >= 0xFDD0 && $v <= 0xFDEF) || ($v & 0xFFFE) === 0xFFFE || $v > 0x10FFFF;
    return $hidden ? 0 : strlen($m[0]);
}

// The next decoded byte of a remembered value from $i on, as [byte, next index], or null at its
// end: a "+", ";" or space, the end of the header, or an escape that the header cuts short. A
// "%" before two characters that are not hex digits still decodes, to one definite byte.
function next_decoded(string $s, int $i): ?array
{
    $c = $s[$i] ?? '';
    if ($c === '' || $c === '+' || $c === ';' || $c === ' ') {
        return null;
    }
    if ($c !== '%') {
        return [$c, $i + 1];
    }
    if (!isset($s[$i + 2])) {
        return null;
    }
    $hex = fn ($d) => ctype_xdigit($d) ? hexdec($d) : (ord($d) - 0x30) & 0xFF;
    return [chr((($hex($s[$i + 1]) * 16) | $hex($s[$i + 2])) & 0xFF), $i + 3];
}

// ` VALUE="..."` with the field of the board's cookie, decoded and with the four entities, a
// character reference that names a shown character kept as it is; the fallback without the
// field (src/input/cookie_field.cpp). The field is looked for anywhere after the board's cookie
// starts, up to the end of the whole header.
function remembered_value(string $cookies, string $tag, string $fallback): string
{
    $start = strpos($cookies, BOARD_DEFAULT . '=');
    $at = $start === false ? false : strpos($cookies, $tag, $start);
    if ($at === false) {
        return $fallback;
    }
    $out = '';
    $entities = ['"' => '&quot;', '&' => '&amp;', '<' => '&lt;', '>' => '&gt;'];
    for ($i = $at + strlen($tag); ($next = next_decoded($cookies, $i)) !== null;) {
        [$c, $i] = $next;
        if ($c === '&') {
            $ref = '&';
            for ($j = $i, $d = ''; strlen($ref) < 11 && $d !== ';' && ($n = next_decoded($cookies, $j)) !== null;) {
                [$d, $j] = $n;
                $ref .= $d;
            }
            $len = char_ref_length($ref);
            if ($len > 0) {
                $out .= substr($ref, 0, $len);
                $i = $j;
                continue;
            }
        }
        $out .= $entities[$c] ?? $c;
    }
    return " VALUE=\"$out\"";
}

function send_page(array $parts): void
{
    header('Content-type: text/html');
    header('Cache-Control: private, no-cache');
    if ($parts === []) {
        return;
    }
    $cookies = $_SERVER['HTTP_COOKIE'] ?? '';
    echo $parts[0], remembered_value($cookies, '[name]', ''), $parts[1], remembered_value($cookies, '[email]', ''),
        $parts[2], remembered_value($cookies, '[homepage]', ' VALUE="http://"'), $parts[3];
}

// The page's parts from APCu when the entry for the board file as it is now can be trusted, else
// from the file, stored for the next request. PHP's stat has whole seconds, so a file changed
// within the second after it was read could keep its identity: an entry whose mtime or ctime
// lies within one second of its read is not trusted, and the file is read again (and the entry
// stored again, trusted once the read is more than a second past the change).
function cached_parts(string $prog, string $board, string $path): ?array
{
    $key = fn ($st) => "page\0$prog\0$path\0{$st['dev']}\0{$st['ino']}\0{$st['size']}\0{$st['mtime']}\0{$st['ctime']}";
    clearstatcache();
    $st = @stat($path);
    if ($st !== false) {
        $entry = apcu_fetch($key($st));
        if ($entry !== false && max($st['mtime'], $st['ctime']) < $entry[0] - 1) {
            return $entry[1];
        }
    }
    $read_at = time(); // before the read: a change after it is at least this late
    $read = read_board($path);
    if ($read === null) {
        return null;
    }
    $parts = page_parts($prog, $board, board_lines($read[1]));
    // An hour at most, so that the entries of versions of a board that are gone make room.
    apcu_store($key($read[0]), [$read_at, $parts], 3600);
    return $parts;
}

function not_answered(int $status, string $why): void
{
    http_response_code($status);
    header('Content-type: text/plain');
    echo "$why\n";
}

$request = request_of($_SERVER['QUERY_STRING'] ?? '');
if ($request === null) {
    not_answered(404, 'not answered by the PHP peer');
} elseif ($request[0] === 'post') {
    require __DIR__ . '/post.php';
    post_answer(__DIR__, $request[1]);
} else {
    // The links of the page name the program as the server calls it, as the program's own do.
    $script = $_SERVER['SCRIPT_NAME'] ?? '';
    $prog = substr($script, (int) strrpos('/' . $script, '/'));
    $path = __DIR__ . "/{$request[1]}.ini";
    if (function_exists('apcu_enabled') && apcu_enabled()) {
        $parts = cached_parts($prog, $request[1], $path);
    } else {
        $read = read_board($path);
        $parts = $read === null ? null : page_parts($prog, $request[1], board_lines($read[1]));
    }
    if ($parts === null) {
        not_answered(503, 'the board could not be read');
    } else {
        send_page($parts);
    }
}
