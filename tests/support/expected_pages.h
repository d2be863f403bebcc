// Fragments of the program's pages, written out once for the black-box tests that expect them.
#pragma once

#include <string>

#include "bbs_config.h"

// The page head of the notice and posting pages, up to its title line.
inline const std::string HEAD = "Content-type: text/html\n\n<HTML>\n<HEAD>\n"
                                "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">\n"
                                "<TITLE>VORLA BBS</TITLE>\n";

// The credits footer, plain form.
inline const std::string CREDITS = "<FONT COLOR=\"#007F00\" SIZE=\"+1\">VORLA BBS version 4.50</FONT><BR>\n"
                                   "<FONT SIZE=\"-1\">" BBS_CREDITS_TEXT "<BR>\n"
                                   "<A HREF=\"mailto:" BBS_CONTACT_TEXT "\">" BBS_CONTACT_TEXT "</A></FONT><BR>\n";
