// Fragments of the program's pages, written out once for the black-box tests that expect them.
#pragma once

#include <string>

#include "bbs_config.h"
#include "request/texts.h"

// The page head of the notice and posting pages, up to its title line.
inline const std::string HEAD = "Content-type: text/html\n\n<HTML>\n<HEAD>\n"
                                "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">\n"
                                "<TITLE>VORLA BBS</TITLE>\n";

// The credits footer, plain form.
inline const std::string CREDITS = "<FONT COLOR=\"#007F00\" SIZE=\"+1\">VORLA BBS version 4.50</FONT><BR>\n"
                                   "<FONT SIZE=\"-1\">" BBS_CREDITS_TEXT "<BR>\n"
                                   "<A HREF=\"mailto:" BBS_CONTACT_TEXT "\">" BBS_CONTACT_TEXT "</A></FONT><BR>\n";

// A notice page after its head: the coloured body, the credits and the message.
inline std::string notice_body(const std::string &bgcolor, const std::string &message) {
  return "</HEAD><BODY BGCOLOR=\"#" + bgcolor + "\" TEXT=\"#000000\">\n\n" + CREDITS + "<BR><HR>\n" + message +
         "</BODY>\n</HTML>\n";
}

// A whole notice page without a refresh redirect.
inline std::string notice_page(const std::string &bgcolor, const std::string &message) {
  return HEAD + notice_body(bgcolor, message);
}

// The posting confirmation page, which sends the browser to url after one second.
inline std::string posted_page(const std::string &url = "./bbs.cgi") {
  return HEAD + "<META HTTP-EQUIV=\"refresh\" CONTENT=\"1; URL=" + url + "\">\n" +
         "</HEAD><BODY BGCOLOR=\"#FFFF7F\" TEXT=\"#000000\">\n\n"
         "<P><FONT COLOR=\"#0000DF\" SIZE=\"+3\"><STRONG>" T_POSTED "</STRONG></FONT></P>\n" +
         CREDITS + "</BODY>\n</HTML>\n";
}
