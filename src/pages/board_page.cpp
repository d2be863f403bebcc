// The board page: the board's heading, the posting form, the newest messages and the footer.
#include <cstdio>
#include <cstdlib>

#include "board/inifile.h"
#include "pages/cookie_field.h"
#include "pages/pages.h"
#include "request/fragments.h"
#include "request/html.h"
#include "request/texts.h"

namespace {

bool set_and_not_empty(const char *value) { return value != nullptr && value[0] != '\0'; }

// ` VALUE="..."` from the remembered author's cookie, or the fallback when the field is not there.
void remembered_value(const char *cookies, const char *tag, const char *fallback) {
  const char *value = cookie_field(cookies, tag);
  if (value != nullptr) {
    fputs(" VALUE=\"", stdout);
    write_cookie_field(stdout, value);
    fputs("\"", stdout);
  } else {
    fputs(fallback, stdout);
  }
}

void posting_form() {
  const char *prog = program_name();
  const char *cookies = getenv("HTTP_COOKIE");
  printf("<FORM METHOD=\"POST\" ACTION=\"%s?post", prog);
  write_board_suffix(stdout);
  fputs("\" TARGET=\"_self\" NAME=\"bbsf\">\n", stdout);
  fputs("    <TABLE  BORDER=\"0\" CELLPADDING=\"6\" CELLSPACING=\"0\">\n", stdout);
  fputs("        <TR>\n", stdout);
  printf("            <TD NOWRAP ROWSPAN=\"5\" BACKGROUND=\"%s?side.gif\" WIDTH=\"14\"><FONT SIZE=\"-1\">" T_ZSPACE
         " </FONT><BR></TD>\n",
         prog);
  fputs("            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><FONT SIZE=\"-1\">" T_NAME " </FONT></TD>\n"
        "            <TD VALIGN=\"top\" NOWRAP WIDTH=\"100%\" BGCOLOR=\"#C1FFD2\"><INPUT\n"
        "            TYPE=\"text\" SIZE=\"30\" NAME=\"name\"",
        stdout);
  remembered_value(cookies, "[name]", "");
  fputs("></TD>\n"
        "        </TR>\n"
        "        <TR>\n"
        "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><FONT SIZE=\"-1\">" T_EMAIL " </FONT></TD>\n"
        "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><INPUT TYPE=\"text\" SIZE=\"50\" NAME=\"email\"",
        stdout);
  remembered_value(cookies, "[email]", "");
  fputs("></TD>\n"
        "        </TR>\n"
        "        <TR>\n"
        "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><FONT SIZE=\"-1\">" T_HOMEPAGE " </FONT></TD>\n"
        "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><INPUT TYPE=\"text\" SIZE=\"50\" NAME=\"homepage\"",
        stdout);
  remembered_value(cookies, "[homepage]", " VALUE=\"http://\"");
  fputs("></TD>\n"
        "        </TR>\n"
        "        <TR>\n"
        "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\" ROWSPAN=\"2\"><FONT SIZE=\"-1\">" T_MESSAGE
        " </FONT><BR><P\n",
        stdout);
  printf("            ALIGN=\"right\"><IMG SRC=\"%s?pokko.gif\" ALIGN=\"bottom\" WIDTH=\"59\" height=\"89\"\n", prog);
  fputs("            ALT=\"" T_POKKO "\"></P></TD>\n"
        "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><TEXTAREA NAME=\"message\" ROWS=\"4\" COLS=\"56\"\n"
        "            WRAP=\"soft\"></TEXTAREA></TD>\n"
        "        </TR>\n"
        "        <TR>\n"
        "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><INPUT TYPE=\"submit\" VALUE=\"    " T_SUBMIT
        "    \"> <FONT\n"
        "            SIZE=\"-1\">" T_COOKIE_ASK " <INPUT TYPE=\"radio\" NAME=\"cookie\" VALUE=\"haveit\" CHECKED>" T_EAT
        " \n"
        "            <INPUT TYPE=\"radio\" NAME=\"cookie\" VALUE=\"havenotit\">" T_DONT_EAT "</FONT></TD>\n"
        "        </TR>\n"
        "    </TABLE>\n"
        "</FORM>\n",
        stdout);
}

// The newest messages: the message lines right after the marker, up to the board's limit.
// Comments and empty lines are passed over; any other line ends the list.
void message_list(int count) {
  const char *prog = program_name();
  int shown = 0;
  for (int m = bbs_message_startline + 1; m < count && shown < bbs_message_max; m++) {
    const char first = inifile_lines[m][0];
    if (first == '\0' || first == ';') continue;
    if (first != '*') break;
    char number[16];
    snprintf(number, sizeof number, "%d", ++shown);
    message_table("", number, inifile_lines[m], prog);
    fputs("<BR>\n", stdout);
  }
}

} // namespace

void board_page() {
  const int count = open_board_for_page();
  if (bbs_message_max < 0 || bbs_message_max > MESSAGE_MAX_LIMIT) return; // no output at all

  fputs("Content-type: text/html\n\n"
        "<HTML><HEAD>\n"
        "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">\n",
        stdout);
  printf("<TITLE>%s</TITLE>\n", bbs_title != nullptr ? bbs_title : BBS_TITLE);
  if (set_and_not_empty(bbs_target)) printf("<BASE TARGET=\"%s\">\n", bbs_target);
  fputs("</HEAD><BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#000000\" BACKGROUND=\"", stdout);
  if (set_and_not_empty(bbs_background)) {
    fputs(bbs_background, stdout);
  } else {
    printf("%s?bg.gif", program_name());
  }
  fputs("\">\n", stdout);
  printf("%s\n", bbs_bodytitle != nullptr ? bbs_bodytitle
                                          : "<STRONG><FONT FACE=\"Century Gothic\" SIZE=\"+4\">Message Board</FONT>"
                                            "</STRONG><FONT SIZE=\"-2\"><BR></FONT>");
  posting_form();
  if (set_and_not_empty(bbs_bodyoption)) printf("%s\n\n", bbs_bodyoption);
  message_list(count);
  credits_board();
  fputs("</BODY></HTML>\n", stdout);
}
