// The line that every page of the program but a board page of phone=0 has in its head.
#pragma once

#include <string>

// The line after the title (and a board page's BASE line) that fits a page to a phone.
inline const std::string PHONE_LINE =
    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><style>@media "
    "(max-width:800px){body{margin:6px}td{white-space:normal;overflow-wrap:anywhere}table{max-width:100%}font[size^=\"-"
    "\"]{font-size:16px}form[name=bbsf] td{display:block;width:auto;padding:4px 6px}form[name=bbsf] "
    "td[rowspan=\"5\"],form[name=bbsf] img{display:none}form[name=bbsf] p{margin:0}form[name=bbsf] "
    "font{word-break:keep-all}input,textarea{font-size:16px;min-height:44px;max-width:100%;box-sizing:border-box}"
    "textarea,input[size]{width:100%}input[type=submit]{min-width:44px}"
    "input[type=radio]{width:44px;height:44px;margin:0;vertical-align:middle}"
    "font[size=\"-1\"]>a,form[name=bbss]>a{display:inline-block;box-sizing:border-box;min-width:44px;min-height:44px;"
    "padding:10px 0;line-height:24px}font>a[href=\"mailto:\"]{display:none}}</style>\n";
