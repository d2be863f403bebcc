// The figures a test wants printed at the end of make test (see summary.h).
#include "summary.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

void summary_line(const std::string &area, const std::string &text) {
  const char *dir = getenv("BBS_SUMMARY_DIR");
  if (dir == nullptr || dir[0] == '\0') return;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::ofstream(std::string(dir) + "/" + area + ".txt", std::ios::app) << text << "\n";
}
