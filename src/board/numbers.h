// Message numbers: a numbered message line starts "*<!--No.123-->", then the line as ever.
#pragma once

// The number of the message line (taken from its "*"), or 0 for an unnumbered line.
long long message_number(const char *line);
