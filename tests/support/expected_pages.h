// Fragments of the program's pages, written out once for every black-box test that expects them:
// the head and the notice pages that every request may get, the board page, and the
// administration pages. The Japanese texts are written in UTF-8 here and sent through sjis(),
// apart from the long notices that the tests take from the program's own texts.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "base/texts.h"
#include "bbs_config.h"
#include "cgi_run.h"
#include "phone_line.h"

// ---- Every page ---------------------------------------------------------------------------

// The header lines of every page: its type and charset, what every answer carries, and the
// policy of a page that no owner's HTML can be broken by.
inline const std::string HTML_LINES = "Content-type: text/html; charset=Shift_JIS\n"
                                      "X-Content-Type-Options: nosniff\n"
                                      "Referrer-Policy: strict-origin-when-cross-origin\n";
inline const std::string PAGE_LINES = HTML_LINES + "Content-Security-Policy: object-src 'none'; base-uri 'self'\n";

// The source that allows the phone styles in a policy: their SHA-256 (the admin test checks it
// against the styles themselves).
inline const std::string PHONE_STYLE_HASH = "'sha256-HOiWkeMKHWqpWSm4Nzsi8v3V9Pur4m608nMdM58d3Rw='";

// The page head of the notice and posting pages, up to its phone line.
inline const std::string HEAD = PAGE_LINES +
                                "\n<HTML lang=\"ja\">\n<HEAD>\n"
                                "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">\n"
                                "<TITLE>VORLA BBS</TITLE>\n" +
                                PHONE_LINE;

// The board page's link to its feed, in its head; query is a named board's part of the URL.
inline std::string feed_line(const std::string &query = "") {
  return "<LINK REL=\"alternate\" TYPE=\"application/atom+xml\" HREF=\"bbs.cgi?feed=atom" + query + "\">\n";
}

// What the administration pages have instead: a policy that allows no script, no outside
// resource and no framing, and they are never kept by a browser.
inline const std::string PAGE_TYPE = PAGE_LINES + "\n";
inline const std::string ADMIN_TYPE =
    HTML_LINES + "Content-Security-Policy: default-src 'none'; img-src 'self'; style-src " + PHONE_STYLE_HASH +
    "; form-action 'self'; frame-ancestors 'none'; base-uri 'none'\n"
    "X-Frame-Options: DENY\nCache-Control: no-store\n\n";

// A page as an administration request gets it: the same bytes, not to be kept.
inline std::string as_admin(const std::string &page) {
  return page.starts_with(PAGE_TYPE) ? ADMIN_TYPE + page.substr(PAGE_TYPE.size()) : page;
}

// The credits footer, plain form.
inline const std::string CREDITS = "<FONT COLOR=\"#007F00\" SIZE=\"+1\">VORLA BBS version 4.50</FONT><BR>\n"
                                   "<FONT SIZE=\"-1\">" BBS_CREDITS_TEXT "<BR>\n"
                                   "<A HREF=\"mailto:" BBS_CONTACT_TEXT "\">" BBS_CONTACT_TEXT "</A></FONT><BR>\n";

// ---- Notice pages -------------------------------------------------------------------------

// A notice page after its head: the coloured body, the credits and the message.
inline std::string notice_body(const std::string &bgcolor, const std::string &message) {
  return "</HEAD><BODY BGCOLOR=\"#" + bgcolor + "\" TEXT=\"#000000\">\n\n" + CREDITS + "<BR><HR>\n" + message +
         "</BODY>\n</HTML>\n";
}

// A whole notice page without a refresh redirect.
inline std::string notice_page(const std::string &bgcolor, const std::string &message) {
  return HEAD + notice_body(bgcolor, message);
}

// The red notice of a request that changed nothing, with its text (Shift_JIS) in large letters.
inline std::string failure_page(const std::string &text) {
  return notice_page("FF7F7F", "<FONT SIZE=\"+2\">" + text + "</FONT><BR>");
}

// The failure notices that several kinds of request get.
inline std::string cannot_open_page() { return failure_page(sjis("ファイルを開けません.")); }
inline std::string busy_page() { return failure_page(T_BUSY); }
inline std::string write_failed_page() { return failure_page(T_WRITE_FAILED); }
inline std::string url_error_page() { return failure_page(sjis("URLパラメータのエラーです.")); }

// The page of a default board that cannot be created at path: plain, without the board's head.
inline std::string cannot_create_page(const std::string &path) {
  return PAGE_TYPE + "<HTML>\n<BODY>\n<P>Cannot create &quot;" + path + "&quot;.</P>\n</BODY>\n</HTML>\n";
}

// The posting confirmation page, which sends the browser to url after one second.
inline std::string posted_page(const std::string &url = "./bbs.cgi") {
  return HEAD + "<META HTTP-EQUIV=\"refresh\" CONTENT=\"1; URL=" + url + "\">\n" +
         "</HEAD><BODY BGCOLOR=\"#FFFF7F\" TEXT=\"#000000\">\n\n"
         "<P><FONT COLOR=\"#0000DF\" SIZE=\"+3\"><STRONG>" T_POSTED "</STRONG></FONT></P>\n" +
         CREDITS + "</BODY>\n</HTML>\n";
}

// The page of a post that is not stored: the "?" and why (Shift_JIS).
inline std::string rejected_page(const std::string &reason) {
  return HEAD +
         "</HEAD><BODY BGCOLOR=\"#FF7F7F\" TEXT=\"#000000\">\n\n"
         "<P><FONT COLOR=\"#0000DF\" SIZE=\"+3\"><STRONG>?</STRONG></FONT></P>\n<P>" +
         reason + "</P>\n" + CREDITS + "</BODY>\n</HTML>\n";
}

// ---- The board page -----------------------------------------------------------------------

// The board page's entity tag names the board file as it was read (its inode and time among
// them), so expected board pages hold ETAG_MASK in its place.
inline const std::string ETAG_MASK = "ETag: \"@\"\n";
inline std::string masked_etag(const std::string &page) {
  const auto at = page.find("ETag: \"");
  const auto head_end = page.find("\n\n");
  if (at == std::string::npos || at > head_end) return page;
  const auto end = page.find('\n', at);
  return page.substr(0, at) + ETAG_MASK + page.substr(end + 1);
}

// The header lines of the board page.
inline const std::string BOARD_PAGE_TYPE = PAGE_LINES + "Cache-Control: private, no-cache\n" + ETAG_MASK + "\n";

// The board page up to its title line, its tag masked.
inline const std::string BOARD_PAGE_HEAD = BOARD_PAGE_TYPE + "<HTML lang=\"ja\"><HEAD>\n"
                                                             "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
                                                             "charset=Shift_JIS\">\n";

// The heading of the default board.
inline const std::string DEFAULT_HEADING =
    "<STRONG><FONT FACE=\"Century Gothic\" SIZE=\"+4\">Message Board</FONT></STRONG>"
    "<FONT SIZE=\"-2\"><BR></FONT>";

// The posting form, posting to action, with the attributes that refill its three text fields.
inline std::string posting_form(const std::string &action, const std::string &name_attr, const std::string &email_attr,
                                const std::string &homepage_attr) {
  return "<FORM METHOD=\"POST\" ACTION=\"" + action + "\" TARGET=\"_self\" NAME=\"bbsf\">\n" +
         sjis("<INPUT TYPE=\"hidden\" NAME=\"kanji\" VALUE=\"漢字\">\n"
              "    <TABLE  BORDER=\"0\" CELLPADDING=\"6\" CELLSPACING=\"0\">\n"
              "        <TR>\n"
              "            <TD NOWRAP ROWSPAN=\"5\" BACKGROUND=\"bbs.cgi?side.gif\" WIDTH=\"14\"><FONT SIZE=\"-1\">　 "
              "</FONT><BR></TD>\n"
              "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><FONT SIZE=\"-1\"><LABEL "
              "FOR=\"name\">名前：</LABEL> </FONT></TD>\n"
              "            <TD VALIGN=\"top\" NOWRAP WIDTH=\"100%\" BGCOLOR=\"#C1FFD2\"><INPUT\n"
              "            TYPE=\"text\" SIZE=\"30\" NAME=\"name\" ID=\"name\"") +
         name_attr +
         sjis("></TD>\n"
              "        </TR>\n"
              "        <TR>\n"
              "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><FONT SIZE=\"-1\"><LABEL "
              "FOR=\"email\">電子メール：</LABEL> </FONT></TD>\n"
              "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><INPUT TYPE=\"text\" SIZE=\"50\" "
              "NAME=\"email\" ID=\"email\"") +
         email_attr +
         sjis("></TD>\n"
              "        </TR>\n"
              "        <TR>\n"
              "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><FONT SIZE=\"-1\"><LABEL "
              "FOR=\"homepage\">ホームページ：</LABEL> </FONT></TD>\n"
              "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><INPUT TYPE=\"text\" SIZE=\"50\" "
              "NAME=\"homepage\" ID=\"homepage\"") +
         homepage_attr +
         sjis(
             "></TD>\n"
             "        </TR>\n"
             "        <TR>\n"
             "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\" ROWSPAN=\"2\"><FONT SIZE=\"-1\"><LABEL "
             "FOR=\"message\">メッセージ：</LABEL> "
             "</FONT><BR><P\n"
             "            ALIGN=\"right\"><IMG SRC=\"bbs.cgi?pokko.gif\" ALIGN=\"bottom\" WIDTH=\"59\" height=\"89\"\n"
             "            ALT=\"ぽっこ\"></P></TD>\n"
             "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><TEXTAREA NAME=\"message\" ID=\"message\" "
             "ROWS=\"4\" "
             "COLS=\"56\"\n"
             "            WRAP=\"soft\"></TEXTAREA></TD>\n"
             "        </TR>\n"
             "        <TR>\n"
             "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><INPUT TYPE=\"submit\" VALUE=\"    登録    \"> "
             "<FONT\n"
             "            SIZE=\"-1\">　　クッキーを <LABEL><INPUT TYPE=\"radio\" NAME=\"cookie\" VALUE=\"haveit\" "
             "CHECKED>食べるよ</LABEL> \n"
             "            <LABEL><INPUT TYPE=\"radio\" NAME=\"cookie\" "
             "VALUE=\"havenotit\">食べないよ</LABEL></FONT></TD>\n"
             "        </TR>\n"
             "    </TABLE>\n"
             "</FORM>\n");
}

// The search form and the archive's link, after the posting form and the board's options, for
// the default board (board empty) or a named one.
inline std::string search_line(const std::string &board = "") {
  const std::string hidden = board.empty() ? "" : "<INPUT TYPE=\"hidden\" NAME=\"board\" VALUE=\"" + board + "\">";
  const std::string param = board.empty() ? "" : "&amp;board=" + board;
  return "<FORM METHOD=\"GET\" ACTION=\"bbs.cgi\" NAME=\"bbss\">" + hidden +
         "<INPUT TYPE=\"hidden\" NAME=\"kanji\" VALUE=\"" + sjis("漢字") + "\"><LABEL FOR=\"search\">" +
         sjis("ワード検索") + "</LABEL> <INPUT TYPE=\"text\" NAME=\"search\" ID=\"search\" SIZE=\"24\"> " +
         "<INPUT TYPE=\"submit\" VALUE=\"" + sjis("検索") + "\"> <A HREF=\"bbs.cgi?archive=" + param + "\">" +
         sjis("過去ログ") + "</A></FORM>\n";
}

// The board page after its messages and options.
inline const std::string BOARD_PAGE_FOOT =
    "<HR SIZE=\"3\" COLOR=\"#778EFF\">\n"
    "<P ALIGN=\"RIGHT\"><RIGHT><FONT SIZE=\"-1\">VORLA BBS " BBS_CREDITS_TEXT "<BR>\n"
    "<A HREF=\"mailto:" BBS_CONTACT_TEXT "\">" BBS_CONTACT_TEXT "</A></FONT>\n"
    "</RIGHT></P>\n"
    "</BODY></HTML>\n";

// One message block of the board page: the block up to its number, from the number to the
// stored line (after its "*"), and after the line.
inline const std::string BOARD_BLOCK_OPEN =
    "<TABLE BORDER=\"0\" CELLSPACING=\"0\" CELLPADDING=\"2\">\n"
    "    <TR>\n"
    "        <TD WIDTH=\"56\" NOWRAP ROWSPAN=\"3\" COLSPAN=\"2\" VALIGN=\"top\" BGCOLOR=\"#778EFF\"\n"
    "        background=\"bbs.cgi?numberbg.gif\"><P ALIGN=\"center\"><FONT FACE=\"Century Gothic\" "
    "COLOR=\"#FFFF80\" SIZE=\"+3\"><STRONG>";
inline const std::string BOARD_BLOCK_MID = "</STRONG></FONT></TD>\n        ";
inline const std::string BOARD_BLOCK_CLOSE = "\n\n"
                                             "    </TR>\n"
                                             "</TABLE>\n"
                                             "<BR>\n";
inline std::string board_block(int n, const std::string &html) {
  return BOARD_BLOCK_OPEN + std::to_string(n) + BOARD_BLOCK_MID + html + BOARD_BLOCK_CLOSE;
}

// The message text of a stored message line as a post writes it, or nothing for another line.
inline std::optional<std::string> message_text(const std::string &line) {
  const std::string open = "BGCOLOR=\"#FFFFFF\"><TR><TD>";
  const auto from = line.find(open);
  const auto to = line.find("<BR></TD></TR></TABLE>");
  if (from == std::string::npos || to == std::string::npos || to < from) return std::nullopt;
  return line.substr(from + open.size(), to - from - open.size());
}

// ---- Board lines a post writes -------------------------------------------------------------

// The marker line, after which the messages start.
inline const std::string MARKER_LINE = "message lines:\n";

// The counter line that a post writes right before the marker line: the number the next
// message gets.
inline std::string counter_line(long long next) { return "number=" + std::to_string(next) + "\n"; }

// A message line as a post stores it: its number n right after the "*", the rest of the line as
// an unnumbered line holds it (line starts with its "*").
inline std::string numbered(long long n, const std::string &line) {
  return "*<!--No." + std::to_string(n) + "-->" + line.substr(1);
}

// The number cell of a numbered message on a page of the default board (bbs.cgi): its permanent
// number, linked to its permalink, where an unnumbered message shows its place.
inline std::string permalink_cell(long long n) {
  const std::string k = std::to_string(n);
  return "<A ID=\"n" + k + "\" HREF=\"bbs.cgi?no=" + k + "\" STYLE=\"color:#FFFF80\"><FONT SIZE=\"-1\">No.</FONT>" + k +
         "</A>";
}

// The number of a stored message line (from its "*"), or 0 for a line without one.
inline long long number_of(const std::string &line) {
  const std::string open = "*<!--No.";
  if (!line.starts_with(open)) return 0;
  const size_t close = line.find("-->", open.size());
  if (close == std::string::npos || close == open.size() || close - open.size() > 18) return 0;
  long long n = 0;
  for (size_t k = open.size(); k < close; k++) {
    if (line[k] < '0' || line[k] > '9') return 0;
    n = n * 10 + (line[k] - '0');
  }
  return n;
}

// A stored message line without its number: the line as an unnumbered line holds it.
inline std::string unnumbered(const std::string &line) {
  if (number_of(line) == 0) return line;
  return "*" + line.substr(line.find("-->") + 3);
}

// The board after the post of message line (unnumbered, from its "*") as message n, onto a
// board of settings, the marker line and older: the settings, the counter, the marker, the
// numbered line, and what is kept of the older lines.
inline std::string posted_board(const std::string &settings, const std::string &line, const std::string &older,
                                long long n = 1) {
  return settings + counter_line(n + 1) + MARKER_LINE + numbered(n, line) + older;
}

// ---- Administration pages -----------------------------------------------------------------

// The head of the administration pages, up to the version line; heading in Shift_JIS.
inline std::string admin_head(const std::string &heading, const std::string &refresh = "") {
  return ADMIN_TYPE +
         "<HTML lang=\"ja\">\n<HEAD>\n"
         "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">\n"
         "<TITLE>VORLA BBS " +
         heading + "</TITLE>\n" + PHONE_LINE + refresh +
         "</HEAD>\n<BODY BGCOLOR=\"#9F9FFF\" TEXT=\"#000000\">\n\n"
         "<FONT COLOR=\"#000000\" SIZE=\"+3\"><STRONG>" +
         heading +
         "</STRONG></FONT><BR>\n"
         "<FONT COLOR=\"#007F3F\" SIZE=\"+1\">VORLA BBS version 4.50</FONT><BR><BR>\n";
}

// The head line that sends the browser to url after one second.
inline std::string admin_refresh(const std::string &url) {
  return "<META HTTP-EQUIV=\"refresh\" CONTENT=\"1; URL=" + url + "\">\n";
}

// The head of the pages of the administration mode (all but the entrance).
inline std::string admin_mode_head(const std::string &refresh = "") {
  return admin_head(sjis("管理者モード"), refresh);
}

// The end of every administration page.
inline const std::string ADMIN_TAIL = "<BR><HR><FONT SIZE=\"-1\">" BBS_CREDITS_TEXT "<BR>\n"
                                      "<A HREF=\"mailto:" BBS_CONTACT_TEXT "\">" BBS_CONTACT_TEXT "</A></FONT><BR>\n"
                                      "</BODY>\n</HTML>\n";

// The entrance: the login form, posting to action.
inline std::string entrance_page(const std::string &action) {
  return admin_head(sjis("管理者モードへの入口")) + "<FORM METHOD=\"POST\" ACTION=\"" + action + "\">" +
         sjis("<LABEL>パスワード： <INPUT TYPE=\"PASSWORD\" SIZE=\"20\" NAME=\"password\" VALUE=\"\"></LABEL> "
              "<INPUT TYPE=\"submit\" VALUE=\"管理者モードへ\"><BR><BR>\n"
              "<LABEL>変更するパスワード（変更時のみ）： <INPUT TYPE=\"PASSWORD\" SIZE=\"20\" NAME=\"c_password1\" "
              "VALUE=\"\"></LABEL><BR>\n"
              "<LABEL>変更するパスワードの再入力（変更時のみ）： <INPUT TYPE=\"PASSWORD\" SIZE=\"20\" "
              "NAME=\"c_password2\" VALUE=\"\"></LABEL></FORM><BR>\n") +
         ADMIN_TAIL;
}

// An administration page that only says text (Shift_JIS) in red.
inline std::string admin_notice(const std::string &text) {
  return admin_mode_head() + "<FONT COLOR=\"#702020\">" + text + "</FONT><BR>\n" + ADMIN_TAIL;
}
inline std::string login_failed_page() { return admin_notice("please confirm your password"); }
inline std::string wrong_password_page() { return admin_notice(sjis("パスワードが違います.")); }

// What a message list says above the list after a password change, and after the upgrade of
// an old digest.
inline const std::string PASSWORD_CHANGED =
    "<FONT COLOR=\"#702020\"><STRONG>password was changed</STRONG></FONT><BR>\n";
inline std::string password_upgraded() {
  return "<FONT COLOR=\"#702020\"><STRONG>" +
         sjis("パスワードを安全な形で保存し直しました. これまでの形ではパスワードを読み取られたおそれがあります. "
              "パスワードを変更してください.") +
         "</STRONG></FONT><BR>\n";
}

// The message list, around its rows.
inline const std::string LIST_TABLE = "<TABLE WIDTH=\"100%\" BORDER=\"0\" CELLPADDING=\"4\" CELLSPACING=\"3\">";
inline const std::string LIST_OPEN = "<TABLE BORDER=\"0\" CELLSPACING=\"0\" BGCOLOR=\"#EFDFFF\" CELLPADDING=\"2\" "
                                     "WIDTH=\"100%\"><TR><TD>\n" +
                                     LIST_TABLE + "\n";
inline const std::string LIST_CLOSE = "</TABLE>\n</TD></TR></TABLE>\n";

// The number cell and the stored message, shared by the list rows and the deletion page: the
// cell up to the number, from the number to the line (after its "*"), and after the line.
inline std::string admin_cell_open(const std::string &program) {
  return "    <TABLE BORDER=\"0\" CELLSPACING=\"0\" CELLPADDING=\"2\">\n"
         "        <TR>\n"
         "            <TD WIDTH=\"56\" NOWRAP ROWSPAN=\"3\" COLSPAN=\"2\" VALIGN=\"top\" BGCOLOR=\"#778EFF\"\n"
         "            background=\"" +
         program +
         "?numberbg.gif\"><P ALIGN=\"center\"><FONT FACE=\"Century Gothic\" COLOR=\"#FFFF80\" "
         "SIZE=\"+3\"><STRONG>";
}
inline const std::string ADMIN_CELL_MID = "</STRONG></FONT></TD>\n            ";
inline const std::string ADMIN_CELL_CLOSE = "\n\n"
                                            "        </TR>\n"
                                            "    </TABLE>\n";
inline std::string admin_cell(const std::string &program, const std::string &number, const std::string &line) {
  return admin_cell_open(program) + number + ADMIN_CELL_MID + line.substr(1) + ADMIN_CELL_CLOSE;
}

// One row of the message list: its delete form, whose hidden values are the token login and the
// target, then the message. The row up to the target, from the target to the message's cell,
// and after the cell.
inline std::string list_row_open(const std::string &login, const std::string &suffix = "") {
  return "<TR><TD NOWRAP WIDTH=\"90\"\nVALIGN=\"top\" ALIGN=\"center\"><FORM METHOD=\"POST\" "
         "ACTION=\"bbs.cgi?admin" +
         suffix + "\"><INPUT TYPE=\"hidden\" NAME=\"password\"\nVALUE=\"" + login +
         "\"><INPUT TYPE=\"hidden\" NAME=\"del_target\"\nVALUE=\"";
}
inline std::string list_row_form_end() {
  return "\"><INPUT TYPE=\"submit\" VALUE=\"    " + sjis("削除") + "    \"></FORM></TD>\n" +
         "<TD BGCOLOR=\"#FFFFFF\"><TABLE BORDER=\"0\" CELLSPACING=\"0\" CELLPADDING=\"2\">\n";
}
inline const std::string LIST_ROW_CLOSE = "</TR>\n";
inline std::string list_row(const std::string &login, const std::string &target, int number, const std::string &line,
                            const std::string &suffix = "") {
  return list_row_open(login, suffix) + target + list_row_form_end() +
         admin_cell("bbs.cgi", std::to_string(number), line) + LIST_ROW_CLOSE;
}

// The page after a deletion, which sends the browser back to its board; deleted: the removed
// message line, or empty when nothing was deleted.
inline std::string deletion_page(const std::string &deleted, const std::string &redirect = "./bbs.cgi",
                                 const std::string &program = "bbs.cgi") {
  const std::string head = admin_mode_head(admin_refresh(redirect));
  if (deleted.empty())
    return head + "<FONT COLOR=\"#642B2B\" SIZE=\"+3\"><STRONG>" + sjis("？ 削除できませんでした.") +
           "</STRONG></FONT><BR><BR>\n" + ADMIN_TAIL;
  return head +
         "<TABLE BORDER=\"0\" CELLSPACING=\"4\" BGCOLOR=\"#FFFFFF\" CELLPADDING=\"6\" WIDTH=\"100%\"><TR><TD>\n"
         "<FONT COLOR=\"#642B2B\" SIZE=\"+3\"><STRONG>" +
         sjis("削除中..") + "</STRONG></FONT><BR><BR>\n" + admin_cell(program, "!", deleted) + "</TD></TR></TABLE>\n" +
         ADMIN_TAIL;
}

// The date stamp of a post made at t, as the board writes it: Japan's wall clock, whatever the
// server's zone.
inline std::string japan_stamp(time_t t) {
  static const char *const weekdays[] = {"（日）", "（月）", "（火）", "（水）", "（木）", "（金）", "（土）"};
  const time_t japan = t + 9 * 3600;
  struct tm tm {};
  gmtime_r(&japan, &tm);
  const int y = (tm.tm_year + 1900) % 100;
  char buf[128];
  snprintf(buf, sizeof buf, "%d年%2d月%2d日%s%s%2d時%2d分", y == 99 ? 1999 : 2000 + y, tm.tm_mon + 1, tm.tm_mday,
           weekdays[tm.tm_wday], tm.tm_hour < 12 ? " 午前" : " 午後", tm.tm_hour % 12, tm.tm_min);
  return sjis(buf);
}
