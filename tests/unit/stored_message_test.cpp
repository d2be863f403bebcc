// Tests of reading a stored message line back into its fields: lines written by the program's
// own line writer, numbered or not, lines of the older form, lines of another shape; and the text
// that a field's HTML shows, in UTF-8.
#include "pages/stored_message.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pages/message_line.h"

namespace {

std::string line_of(const message_fields &f) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  write_message_line(out, f);
  fclose(out);
  std::string text(buf, len);
  free(buf);
  if (!text.empty() && text.back() == '\n') text.pop_back(); // the board splits the line off its LF
  return text;
}

std::string shown(std::string_view html) {
  std::string out;
  append_shown_text(out, html);
  return out;
}

struct written_case {
  const char *what;
  message_fields fields;
  // the fields read back, as text (append_shown_text)
  const char *name, *email, *homepage, *body, *origin;
};

const written_case WRITTEN[] = {
    {"every field",
     {"\x8ER\x93\x63", "a@b", "http://c/", "Hi <you>\r\nhttp://d/", "2024\x94N 3\x8C\x8E 5\x93\xFA", "bbs.cgi", "pc1",
      "1.2.3.4", "X", nullptr},
     "\xE5\xB1\xB1\xE7\x94\xB0",
     "a@b",
     "http://c/",
     "Hi <you>\nhttp://d/",
     "pc1 <- X"},
    {"nothing but the body",
     {nullptr, nullptr, nullptr, "only", "d", "bbs.cgi", nullptr, "1.2.3.4", nullptr, nullptr},
     "",
     "",
     "",
     "only",
     "1.2.3.4"},
    {"empty fields",
     {"", "", "http://", "", "d", "bbs.cgi", nullptr, "1.2.3.4", "", nullptr},
     "",
     "",
     "",
     "",
     "1.2.3.4"},
    {"home page that is no web address",
     {"n", "x", "javascript:alert(1)", "b", "d", "bbs.cgi", nullptr, "1.2.3.4", nullptr, nullptr},
     "n",
     "x",
     "javascript:alert(1)",
     "b",
     "1.2.3.4"},
    {"marks inside the fields",
     {"a\x81@ </FONT>", "\"q\"", "http://h/?a=1&b=2", "</TD></TR></TABLE> &#128512; &#1;", "d", "bbs.cgi", "h\"<EM>",
      "1.2.3.4", "ua</EM>", nullptr},
     "a\xE3\x80\x80 </FONT>",
     "\"q\"",
     "http://h/?a=1&b=2",
     "</TD></TR></TABLE> \xF0\x9F\x98\x80 &#1;",
     "h\"<EM> <- ua</EM>"},
    {"the ID of the day",
     {"n", nullptr, nullptr, "b", "d", "bbs.cgi", "host", "1.2.3.4", "ua", "q3Xw-8Zc"},
     "n",
     "",
     "",
     "b",
     "ID:q3Xw-8Zc"},
};

TEST(StoredMessage, ReadsWhatTheLineWriterWrote) {
  for (const written_case &c : WRITTEN) {
    const std::string line = line_of(c.fields);
    for (const std::string &stored : {line, std::string("*<!--No.123-->") + line.substr(1)}) {
      stored_message m;
      ASSERT_TRUE(read_stored_message(stored, m)) << c.what << ": " << stored;
      EXPECT_EQ(std::string(m.date), c.fields.date_stamp) << c.what;
      EXPECT_EQ(shown(m.name), c.name) << c.what;
      EXPECT_EQ(shown(m.email), c.email) << c.what;
      EXPECT_EQ(shown(m.homepage), c.homepage) << c.what;
      EXPECT_EQ(shown(m.body), c.body) << c.what;
      EXPECT_EQ(shown(m.origin), c.origin) << c.what;
    }
  }
}

TEST(StoredMessage, ReadsTheOlderForm) {
  // A line of the first version: the mail link without REL, even for an empty address.
  const std::string line =
      "*<TD BGCOLOR=\"#778EFF\" NOWRAP WIDTH=\"100%\"><FONT COLOR=\"#FFFFFF\"><STRONG>D</STRONG></FONT></TD></TR>"
      "<TR><TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#E8FFEE\"><FONT SIZE=\"+1\">N\x81@ </FONT></TD><TR><TD "
      "VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><FONT SIZE=\"-1\">\x93\x64\x8E\x71\x83\x81\x81\x5B\x83\x8B\x81\x46 "
      "<A HREF=\"mailto:\"></A><BR>\x83\x7A\x81\x5B\x83\x80\x83\x79\x81\x5B\x83\x57: <A "
      "HREF=\"http://c/\">http://c/</A></FONT></TD></TR><TR><TD WIDTH=\"14\" NOWRAP ROWSPAN=\"2\" "
      "background=\"bbs.cgi?side.gif\"><FONT SIZE=\"-1\">\x81@ </FONT></TD><TD BGCOLOR=\"#C1FFD2\" "
      "COLSPAN=\"2\"><TABLE BORDER=\"0\" CELLPADDING=\"6\" CELLSPACING=\"0\" WIDTH=\"99%\" "
      "BGCOLOR=\"#FFFFFF\"><TR><TD>B<A HREF=\"http://d/\">http://d/</A><BR></TD></TR></TABLE></TD></TR><TD NOWRAP "
      "BGCOLOR=\"#C1FFD2\" ALIGN=\"right\" VALIGN=\"top\"><FONT COLOR=\"#4A4A4A\" SIZE=\"-1\">\x81\xA3 "
      "</FONT></TD><TD BGCOLOR=\"#C1FFD2\" ALIGN=\"left\" VALIGN=\"top\"><FONT COLOR=\"#4A4A4A\" "
      "SIZE=\"-1\"><EM>\x90\xDA\x91\xB1\x81\x46 pc1 </EM></FONT>";
  stored_message m;
  ASSERT_TRUE(read_stored_message(line, m));
  EXPECT_EQ(m.date, "D");
  EXPECT_EQ(m.name, "N");
  EXPECT_EQ(m.email, "");
  EXPECT_EQ(m.homepage, "http://c/");
  EXPECT_EQ(shown(m.body), "Bhttp://d/");
  EXPECT_EQ(m.origin, "pc1");
  // Every line cut short of its end is of another shape, never read as fewer fields.
  for (size_t n = 0; n < line.size(); n++) EXPECT_FALSE(read_stored_message(line.substr(0, n), m)) << n;
}

TEST(StoredMessage, LinesOfAnotherShape) {
  stored_message m;
  for (const char *line : {"", "*", "*<B>by hand</B>", "title=x", "*<STRONG>d</STRONG> no more"})
    EXPECT_FALSE(read_stored_message(line, m)) << line;
}

TEST(StoredMessage, ShownText) {
  const struct {
    const char *html, *text;
  } cases[] = {
      {"a<BR>b<br>c", "a\nb\nc"},
      {"<A HREF=\"x\">link</A> &amp;&quot;&lt;&gt;", "link &\"<>"},
      {"&#12316;&#128512;", "\xE3\x80\x9C\xF0\x9F\x98\x80"},
      {"&#1; &#8203; &#xFF; &amp", "&#1; &#8203; &#xFF; &amp"}, // no character the board shows as such
      {"\x83\x5C\x82\xA0", "\xE3\x82\xBD\xE3\x81\x82"},         // ソ has a trail byte 0x5C
      {"\xA0\x01x", "\xEF\xBF\xBDx"},                           // unmappable as U+FFFD, a control left out
      {"a < b", "a < b"},                                       // a "<" without its ">"
  };
  for (const auto &c : cases) EXPECT_EQ(shown(c.html), c.text) << c.html;
}

} // namespace
