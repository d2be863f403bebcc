// The figures a test wants printed at the end of make test, one line per area.
#pragma once

#include <string>

// Appends "text" as a line to BBS_SUMMARY_DIR/<area>.txt when that variable is set.
void summary_line(const std::string &area, const std::string &text);
