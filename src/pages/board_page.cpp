// The board page: the board's heading, the posting form, the newest messages and the footer.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <utility>

#include "base/fragments.h"
#include "base/helpers.h"
#include "base/html.h"
#include "base/io.h"
#include "base/response.h"
#include "base/state.h"
#include "base/texts.h"
#include "board/boardfile.h"
#include "board/inifile.h"
#include "build_hash.h"
#include "input/cookie_field.h"
#include "input/forms.h"
#include "pages/board_look.h"
#include "pages/page_cache.h"
#include "pages/pages.h"

namespace {

bool set_and_not_empty(const char *value) { return value != nullptr && value[0] != '\0'; }

// The browser may keep the page but must ask each time whether the board has changed; the
// notice pages of a board that cannot be read are not kept.
const char *const PAGE_CACHE = "private, no-cache";

// The form's values that the visitor's own cookie refills, in the order of the page: the
// cookie's field, and what the field shows when the cookie does not hold it.
struct refilled_value {
  const char *field;
  const char *fallback;
};
constexpr refilled_value REFILLED[PAGE_HOLES] = {{"[name]", ""}, {"[email]", ""}, {"[homepage]", " VALUE=\"http://\""}};

// The part of the cookie that the form refills: each remembered value up to where its refill
// stops, and whether it is there at all. Other cookies of the same host change all the time and
// do not change the page.
void add_remembered(etag_hash &tag, const char *cookies, const char *field) {
  const char *value = cookie_field(cookies, field);
  if (value == nullptr) {
    tag.add_number(0);
    return;
  }
  const size_t n = strcspn(value, "+; ");
  tag.add_number(n + 1);
  tag.add(value, n);
}

// The page's entity tag: everything that its bytes depend on (board_file_tag), and the cookie's
// remembered values that refill the form.
uint64_t page_tag(const struct stat &st) {
  etag_hash tag = board_file_tag(st);
  for (const refilled_value &value : REFILLED) add_remembered(tag, req.http_cookie, value.field);
  return tag.value();
}

// A browser that holds the page as it would be written now is told so, and gets nothing more.
bool answer_unchanged(const struct stat &st) { return response_unchanged(PAGE_CACHE, page_tag(st)); }

// ` VALUE="..."` from the remembered author's cookie, or the fallback when the field is not there.
void remembered_value(const refilled_value &value_of) {
  const char *value = cookie_field(req.http_cookie, value_of.field);
  if (value != nullptr) {
    fputs(" VALUE=\"", req.out);
    write_cookie_field(req.out, value);
    fputs("\"", req.out);
  } else {
    fputs(value_of.fallback, req.out);
  }
}

// The value of the form's field h: written, or, on a page made to be kept (hole not null), its
// place noted and left out.
void form_value(int h, size_t *hole) {
  if (hole == nullptr) {
    remembered_value(REFILLED[h]);
    return;
  }
  const long at = ftell(req.out);
  hole[h] = at > 0 ? static_cast<size_t>(at) : 0;
}

void posting_form(size_t *hole) {
  const char *prog = program_name();
  fprintf(req.out, "<FORM METHOD=\"POST\" ACTION=\"%s?post", prog);
  write_board_suffix(req.out);
  fputs("\" TARGET=\"_self\" NAME=\"bbsf\">\n", req.out);
  // The browser encodes this known text in the code of all the fields: the post tells its code.
  fputs("<INPUT TYPE=\"hidden\" NAME=\"" KANJI_MARK_FIELD "\" VALUE=\"" T_KANJI_MARK "\">\n", req.out);
  fputs("    <TABLE  BORDER=\"0\" CELLPADDING=\"6\" CELLSPACING=\"0\">\n", req.out);
  fputs("        <TR>\n", req.out);
  fprintf(req.out,
          "            <TD NOWRAP ROWSPAN=\"5\" BACKGROUND=\"%s?side.gif\" WIDTH=\"14\"><FONT SIZE=\"-1\">" T_ZSPACE
          " </FONT><BR></TD>\n",
          prog);
  fputs("            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><FONT SIZE=\"-1\"><LABEL FOR=\"name\">" T_NAME
        "</LABEL> </FONT></TD>\n"
        "            <TD VALIGN=\"top\" NOWRAP WIDTH=\"100%\" BGCOLOR=\"#C1FFD2\"><INPUT\n"
        "            TYPE=\"text\" SIZE=\"30\" NAME=\"name\" ID=\"name\"",
        req.out);
  form_value(0, hole);
  fputs("></TD>\n"
        "        </TR>\n"
        "        <TR>\n"
        "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><FONT SIZE=\"-1\"><LABEL FOR=\"email\">" T_EMAIL
        "</LABEL> </FONT></TD>\n"
        "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><INPUT TYPE=\"text\" SIZE=\"50\" NAME=\"email\" "
        "ID=\"email\"",
        req.out);
  form_value(1, hole);
  fputs(
      "></TD>\n"
      "        </TR>\n"
      "        <TR>\n"
      "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><FONT SIZE=\"-1\"><LABEL FOR=\"homepage\">" T_HOMEPAGE
      "</LABEL> </FONT></TD>\n"
      "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><INPUT TYPE=\"text\" SIZE=\"50\" NAME=\"homepage\" "
      "ID=\"homepage\"",
      req.out);
  form_value(2, hole);
  fputs("></TD>\n"
        "        </TR>\n"
        "        <TR>\n"
        "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\" ROWSPAN=\"2\"><FONT SIZE=\"-1\"><LABEL "
        "FOR=\"message\">" T_MESSAGE "</LABEL> </FONT><BR><P\n",
        req.out);
  fprintf(req.out,
          "            ALIGN=\"right\"><IMG SRC=\"%s?pokko.gif\" ALIGN=\"bottom\" WIDTH=\"59\" height=\"89\"\n", prog);
  fputs("            ALT=\"" T_POKKO "\"></P></TD>\n"
        "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><TEXTAREA NAME=\"message\" ID=\"message\" "
        "ROWS=\"4\" COLS=\"56\"\n"
        "            WRAP=\"soft\"></TEXTAREA></TD>\n"
        "        </TR>\n"
        "        <TR>\n"
        "            <TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><INPUT TYPE=\"submit\" VALUE=\"    " T_SUBMIT
        "    \"> <FONT\n"
        "            SIZE=\"-1\">" T_COOKIE_ASK
        " <LABEL><INPUT TYPE=\"radio\" NAME=\"cookie\" VALUE=\"haveit\" CHECKED>" T_EAT "</LABEL> \n"
        "            <LABEL><INPUT TYPE=\"radio\" NAME=\"cookie\" VALUE=\"havenotit\">" T_DONT_EAT
        "</LABEL></FONT></TD>\n"
        "        </TR>\n"
        "    </TABLE>\n"
        "</FORM>\n",
        req.out);
}

// The newest messages: the message lines right after the marker, up to the board's limit.
// Comments and empty lines are passed over; any other line ends the list.
void message_list(int count) {
  message_tables_begin(/*nested=*/false, program_name(), "<BR>\n");
  message_tables_in_one_run();
  int shown = 0;
  newest_messages(count, [&](const char *line) {
    if (shown >= bbs_message_max) return false;
    char number[NUMBER_CELL_BUF];
    message_table(number_cell(line, ++shown, number, sizeof number), line);
    return true;
  });
  message_tables_end();
}

// The default board could not be written where the program looks for it.
[[noreturn]] void cannot_create_page(const char *path) {
  response_head(HTML_TYPE);
  fputs("<HTML>\n<BODY>\n<P>Cannot create &quot;", req.out);
  html_attr(req.out, path);
  fputs("&quot;.</P>\n", req.out);
  page_end();
  bbs_exit();
}

// Everything of the page after its header lines; with hole, the form's refilled values are left
// out and their places noted.
void page_body(int count, size_t *hole) {
  board_look_open();
  posting_form(hole);
  if (set_and_not_empty(bbs_bodyoption)) fprintf(req.out, "%s\n\n", bbs_bodyoption);
  search_form(nullptr);
  message_list(count);
  board_look_close();
}

// The page's body made in memory, with its holes, to be kept: false when there is no memory for it,
// or a hole could not be placed (the stream could not tell where it was: noted as 0, where the
// page's first bytes lie), which would cut the page wrong at every visit.
bool make_page(int count, kept_page &made) {
  FILE *page = string_stream(made.bytes);
  if (page == nullptr) return false;
  FILE *response = req.out;
  req.out = page;
  page_body(count, made.hole);
  req.out = response;
  const bool whole = fflush(page) == 0 && !ferror(page);
  fclose(page);
  bool placed = true;
  size_t from = 0;
  for (const size_t at : made.hole) {
    placed = placed && at > from && at <= made.bytes.size();
    from = at;
  }
  return whole && placed;
}

// A kept page's body, with this visitor's own values in its holes.
void send_page(const kept_page &page) {
  size_t from = 0;
  for (int h = 0; h < PAGE_HOLES; h++) {
    fwrite(page.bytes.data() + from, 1, page.hole[h] - from, req.out);
    remembered_value(REFILLED[h]);
    from = page.hole[h];
  }
  fwrite(page.bytes.data() + from, 1, page.bytes.size() - from, req.out);
}

// The page kept for this board, when the board is still the file it was made from: answered
// as a page made now would be.
bool kept_page_sent() {
  struct stat st {};
  const kept_page *page = page_cache_find(program_name(), board_path(), &st);
  if (page == nullptr) return false;
  if (answer_unchanged(st)) return true;
  response_policy(page->policy.empty() ? nullptr : page->policy.c_str());
  response_head(HTML_TYPE);
  send_page(*page);
  return true;
}

} // namespace

etag_hash board_file_tag(const struct stat &st) {
  etag_hash tag;
  tag.add_text(BBS_BUILD_HASH);
  tag.add_text(program_name());
  tag.add_text(board_path());
  tag.add_number(static_cast<uint64_t>(st.st_dev));
  tag.add_number(static_cast<uint64_t>(st.st_ino));
  tag.add_number(static_cast<uint64_t>(st.st_size));
  tag.add_number(static_cast<uint64_t>(st.st_mtim.tv_sec));
  tag.add_number(static_cast<uint64_t>(st.st_mtim.tv_nsec));
  return tag;
}

void board_look_open() {
  fputs("<HTML lang=\"ja\"><HEAD>\n"
        "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">\n",
        req.out);
  fprintf(req.out, "<TITLE>%s</TITLE>\n", bbs_title != nullptr ? bbs_title : BBS_TITLE);
  if (set_and_not_empty(bbs_target)) fprintf(req.out, "<BASE TARGET=\"%s\">\n", bbs_target);
  // Feed readers and browsers find the board's feed from here.
  fprintf(req.out, "<LINK REL=\"alternate\" TYPE=\"application/atom+xml\" HREF=\"%s?" FEED_QUERY, program_name());
  write_board_param(req.out);
  fputs("\">\n", req.out);
  if (bbs_phone == PHONE_FITTED) phone_head();
  fputs("</HEAD><BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#000000\" BACKGROUND=\"", req.out);
  if (set_and_not_empty(bbs_background)) {
    fputs(bbs_background, req.out);
  } else {
    fprintf(req.out, "%s?bg.gif", program_name());
  }
  fputs("\">\n", req.out);
  fprintf(req.out, "%s\n",
          bbs_bodytitle != nullptr ? bbs_bodytitle
                                   : "<STRONG><FONT FACE=\"Century Gothic\" SIZE=\"+4\">Message Board</FONT>"
                                     "</STRONG><FONT SIZE=\"-2\"><BR></FONT>");
}

void board_look_close() {
  credits_board();
  fputs("</BODY></HTML>\n", req.out);
}

void board_page() {
  if (page_cache_on() && kept_page_sent()) return;
  board_page_view view;
  view.answered = answer_unchanged;
  view.keep = page_cache_on();
  const int count = open_board_for_page(view);
  if (count < 0) {
    if (view.failure == BOARD_PAGE_CANNOT_CREATE) cannot_create_page(board_path());
    if (view.failure == BOARD_PAGE_BUSY) board_busy_page();
    if (view.failure == BOARD_PAGE_OPEN_FAILED) open_failure_page();
    return;
  }
  if (bbs_message_max < 0 || bbs_message_max > MESSAGE_MAX_LIMIT) return; // no output at all

  // The tag of the file the page is read from (answer_unchanged has made it when it was asked
  // about that file); without its fstat the page is sent untagged.
  response_cache(PAGE_CACHE);
  if (!view.stat_ok) {
    response_no_etag();
  } else if (!view.asked) {
    response_etag(page_tag(view.st));
  }
  response_policy(bbs_policy);
  response_head(HTML_TYPE);
  if (view.kept < 0) {
    page_body(count, nullptr);
    return;
  }
  kept_page made;
  if (!make_page(count, made)) {
    page_body(count, nullptr);
    return;
  }
  send_page(made);
  page_cache_keep(program_name(), board_path(), view.st, board_keep_read(view.kept), std::move(made.bytes), made.hole,
                  bbs_policy);
}
