// Bytes as hexadecimal pairs, for failure messages about Shift_JIS, EUC-JP and JIS texts.
#pragma once

#include <cstdio>
#include <string>

inline std::string hex(const std::string &s) {
  std::string out;
  char part[4];
  for (unsigned char c : s) {
    std::snprintf(part, sizeof part, "%02X ", c);
    out += part;
  }
  return out;
}
