// Message numbers and the archive of past messages: every message a board was given is on the
// board or in its archive exactly once, by its number, through kills and failed writes at every
// step of a post that moves messages (both write modes) and through posts that come at once.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bbsctl_run.h"
#include "cgi_run.h"
#include "launch.h"
#include "summary.h"

namespace {

const std::string BOARD = "vovadovu.ini";
const std::string ARCHIVE = ".vovadovu.archive";

std::string body_of(const std::string &text) {
  return "name=who&email=&homepage=&message=" + text + "&cookie=havenotit";
}

// The numbers of the numbered message lines of a text, in order; written here apart from the
// program's reader, as a check of it.
std::vector<long long> numbers_in(const std::string &text) {
  std::vector<long long> out;
  static const std::regex numbered(R"((^|\n)\*<!--No\.([1-9][0-9]*)-->)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), numbered); it != std::sregex_iterator(); ++it)
    out.push_back(std::stoll((*it)[2].str()));
  return out;
}

struct committed_part {
  std::string name;
  long long bytes;
  long long messages;
};

// The record of the archive that the board holds (its last archived= line).
std::vector<committed_part> record_of(const std::string &board) {
  std::vector<committed_part> parts;
  const size_t at = board.rfind("\narchived=");
  if (at == std::string::npos) return parts;
  const std::string line = board.substr(at + 10, board.find('\n', at + 1) - at - 10);
  static const std::regex entry(R"(([0-9]{4}-[0-9]{2}):([0-9]+):([0-9]+))");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), entry); it != std::sregex_iterator(); ++it)
    parts.push_back({(*it)[1].str(), std::stoll((*it)[2].str()), std::stoll((*it)[3].str())});
  return parts;
}

std::string file_of(const board_dir &dir, const std::string &name) {
  std::ifstream in(dir.file(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the board and the committed bytes of its archive hold: every number once, from 1 to the
// highest, the archive's oldest first and older than the board's; an empty text when so, else why not.
std::string exactly_once(const board_dir &dir, long long *highest, bool whole_parts = false) {
  const std::string board = file_of(dir, BOARD);
  std::vector<long long> archived;
  const auto parts = record_of(board);
  for (auto p = parts.rbegin(); p != parts.rend(); ++p) {
    const std::string part = file_of(dir, ARCHIVE + "/" + p->name + ".ini");
    if (static_cast<long long>(part.size()) < p->bytes) return p->name + " is shorter than its record";
    if (whole_parts && static_cast<long long>(part.size()) != p->bytes) return p->name + " holds uncommitted bytes";
    const std::string committed = part.substr(0, static_cast<size_t>(p->bytes));
    const auto n = numbers_in(committed);
    if (static_cast<long long>(n.size()) != p->messages) return p->name + ": its record counts other messages";
    archived.insert(archived.end(), n.begin(), n.end());
  }
  std::vector<long long> on_board = numbers_in(board);
  std::vector<long long> all = archived;
  all.insert(all.end(), on_board.rbegin(), on_board.rend());
  for (size_t k = 0; k < all.size(); k++)
    if (all[k] != static_cast<long long>(k) + 1)
      return "message " + std::to_string(k + 1) + " is " + std::to_string(all[k]) + " (" +
             std::to_string(archived.size()) + " archived, " + std::to_string(on_board.size()) + " on the board)";
  *highest = static_cast<long long>(all.size());
  return "";
}

launch post_of(const std::string &text, bool as_nobody) {
  launch l;
  l.body = body_of(text);
  l.as_nobody = as_nobody;
  l.env["ASAN_OPTIONS"] = "detect_leaks=0";
  return l;
}

// A default board with max=3 (keeps 8) and posts messages 1..n to it.
void board_of(const board_dir &dir, int n) {
  ASSERT_EQ(run_web(dir, {}).status, 0);
  std::string board = dir.read(BOARD);
  board.replace(board.find("\nmax=50\n"), 8, "\nmax=3\n");
  dir.write(BOARD, board);
  for (int k = 1; k <= n; k++) ASSERT_EQ(run(dir, post_of(std::string("m") + std::to_string(k), false)).status, 0);
}

TEST(Archive, NumbersEveryPostAndMovesSixAtOnceInOrder) {
  board_dir dir;
  board_of(dir, 20);
  long long highest = 0;
  EXPECT_EQ(exactly_once(dir, &highest, true), "");
  EXPECT_EQ(highest, 20);
  const std::string board = dir.read(BOARD);
  EXPECT_NE(board.find("\nnumber=21\n"), std::string::npos);
  EXPECT_EQ(numbers_in(board).size(), 8u); // 8, 14, 20 messages then: six moved at a time
  ASSERT_EQ(record_of(board).size(), 1u);
  EXPECT_EQ(record_of(board)[0].messages, 12);
}

TEST(Archive, BoardsFromBeforeStillDropTheOldest) {
  board_dir dir;
  ASSERT_EQ(run_web(dir, {}).status, 0);
  std::string board = dir.read(BOARD);
  board.replace(board.find("\nmax=50\n"), 8, "\nmax=3\n");
  board.replace(board.find("archive=1\n"), 10, "");
  dir.write(BOARD, board);
  for (int k = 1; k <= 20; k++) ASSERT_EQ(run(dir, post_of(std::string("m") + std::to_string(k), false)).status, 0);
  EXPECT_FALSE(dir.exists(ARCHIVE));
  const auto n = numbers_in(dir.read(BOARD));
  EXPECT_EQ(n, (std::vector<long long>{20, 19, 18, 17, 16, 15, 14, 13}));
}

// A counter behind the numbers on the board (a restored backup, a hand edit) never gives a number
// twice, and bbsctl check says so; a message removed from the board never gives its number back.
TEST(Archive, CounterNeverGoesBackAndCheckReportsItBehind) {
  board_dir dir;
  board_of(dir, 3);
  std::string board = dir.read(BOARD);
  board.replace(board.find("number=4"), 8, "number=2");
  const size_t newest = board.find("\n*<!--No.3-->");
  board.erase(newest + 1, board.find('\n', newest + 1) - newest);
  dir.write(BOARD, board);
  const cgi_response check = bbsctl({"check", dir.path(), "--private"});
  EXPECT_NE(check.out.find("number=2 is not above the highest stored message number 2"), std::string::npos)
      << check.out;
  EXPECT_EQ(check.status, 1);
  ASSERT_EQ(run(dir, post_of("again", false)).status, 0);
  EXPECT_EQ(numbers_in(dir.read(BOARD)), (std::vector<long long>{3, 2, 1}));
  EXPECT_NE(dir.read(BOARD).find("\nnumber=4\n"), std::string::npos);
}

TEST(Archive, LinesGoToTheirMonthAndNeverBackwards) {
  board_dir dir;
  board_of(dir, 0);
  std::string board = dir.read(BOARD);
  const auto line = [](int n, const std::string &stamp) {
    return "*<!--No." + std::to_string(n) + "--><TD><STRONG>" + stamp + "</STRONG></TD> m" + std::to_string(n) + "\n";
  };
  const std::string y = "\x94N", m = "\x8C\x8E", d = "\x93\xFA", h = "\x8E\x9E", mi = "\x95\xAA";
  const std::string sun = "\x81i\x93\xFA\x81j", am = " \x8C\xDF\x91O";
  const auto stamp = [&](const std::string &year, int month) {
    return year + y + std::to_string(month) + m + " 1" + d + sun + am + " 1" + h + " 2" + mi;
  };
  // Newest first on the board: 9 lines and the new one, over max + 5: all but the newest 3 move.
  std::string lines;
  lines += line(9, stamp("2026", 5));
  lines += line(8, stamp("2026", 4));
  lines += line(7, stamp("2026", 3));
  lines += line(6, stamp("2026", 4));
  lines += line(5, "no stamp");       // the newest part then (2026-03)
  lines += line(4, stamp("2026", 2)); // older than the newest part (2026-03): goes there
  lines += line(3, stamp("2026", 3));
  lines += line(2, stamp("9999", 12)); // later than the move: the newest part
  lines += line(1, stamp("25", 12));   // two digits: 2025
  board.replace(board.find("message lines:"), 0, "number=10\n");
  dir.write(BOARD, board + lines);
  ASSERT_EQ(run(dir, post_of("new", false)).status, 0);
  const auto parts = record_of(dir.read(BOARD));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "2026-04");
  EXPECT_EQ(numbers_in(file_of(dir, ARCHIVE + "/2026-04.ini")), (std::vector<long long>{6, 7}));
  EXPECT_EQ(parts[1].name, "2026-03");
  EXPECT_EQ(numbers_in(file_of(dir, ARCHIVE + "/2026-03.ini")), (std::vector<long long>{3, 4, 5}));
  EXPECT_EQ(parts[2].name, "2025-12");
  EXPECT_EQ(numbers_in(file_of(dir, ARCHIVE + "/2025-12.ini")), (std::vector<long long>{1, 2}));
  // The owner's bound: a whole part at a time, never the newest.
  std::string bounded = dir.read(BOARD);
  bounded.replace(bounded.find("max=3\n"), 6, "max=0\narchive_mb=0\n");
  dir.write(BOARD, bounded);
  for (int k = 0; k < 3; k++) ASSERT_EQ(run(dir, post_of("bounded", false)).status, 0); // six: over max + 5
  const auto left = record_of(dir.read(BOARD));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].name, "2026-04"); // the month of the newest moved posts
  EXPECT_FALSE(dir.exists(ARCHIVE + "/2026-03.ini"));
}

TEST(Archive, StripTakesTheOriginOffLinesAsTheyMove) {
  board_dir dir;
  ASSERT_EQ(run_web(dir, {}).status, 0);
  std::string board = dir.read(BOARD);
  board.replace(board.find("\nmax=50\n"), 8, "\nmax=0\narchive_strip=1\n");
  dir.write(BOARD, board);
  for (int k = 1; k <= 6; k++) ASSERT_EQ(run(dir, post_of(std::string("m") + std::to_string(k), false)).status, 0);
  EXPECT_NE(dir.read(BOARD).find("ID:"), std::string::npos);
  const auto parts = record_of(dir.read(BOARD));
  ASSERT_EQ(parts.size(), 1u);
  const std::string part = file_of(dir, ARCHIVE + "/" + parts[0].name + ".ini");
  EXPECT_EQ(numbers_in(part).size(), 5u);
  EXPECT_EQ(part.find("ID:"), std::string::npos);
  EXPECT_NE(part.find("<EM>\x90\xDA\x91\xB1\x81"
                      "F  </EM>"),
            std::string::npos);
}

// Identical posts within one second are two messages, and posts that come at once keep every
// message exactly once.
TEST(ConcurrencyArchive, PostsAtOnceKeepEveryMessageOnce) {
  board_dir dir;
  board_of(dir, 0);
  constexpr int WRITERS = 8;
  constexpr int EACH = 12;
  run_set set(dir);
  for (int w = 0; w < WRITERS; w++) {
    set.start([] {
      launch l = post_of("same", false);
      l.words = {"post"};
      return l;
    }());
  }
  int posted = 0;
  std::map<pid_t, int> left;
  finished f;
  int started = WRITERS;
  while (set.wait_any(&f, now_ns() + 60'000'000'000LL) > 0) {
    EXPECT_EQ(f.r.status, 0);
    posted++;
    if (started < WRITERS * EACH) {
      set.start(post_of("same", false));
      started++;
    }
  }
  EXPECT_EQ(posted, WRITERS * EACH);
  long long highest = 0;
  EXPECT_EQ(exactly_once(dir, &highest), "");
  EXPECT_EQ(highest, WRITERS * EACH);
}

// Each step of a post that moves messages, killed or failed in turn, both write modes: the board
// and the archive hold every message exactly once, as the next posts find them, and the next post
// that moves messages leaves no uncommitted byte.
struct fault {
  std::string call;
  std::string action; // strace's inject action
};

TEST(BoardWriteArchive, EveryStepKilledOrFailedKeepsEachMessageOnce) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const std::vector<fault> faults = {
      {"pwrite64", "signal=KILL"}, {"fsync", "signal=KILL"},  {"ftruncate", "signal=KILL"}, {"rename", "signal=KILL"},
      {"mkdir", "signal=KILL"},    {"write", "signal=KILL"},  {"pwrite64", "error=ENOSPC"}, {"fsync", "error=EIO"},
      {"ftruncate", "error=EIO"},  {"rename", "error=EXDEV"}, {"mkdir", "error=ENOSPC"},    {"unlinkat", "error=EIO"},
  };
  int steps = 0;
  for (const bool in_place : {false, true}) {
    for (const int before : {8, 14}) { // the first move (a new archive) and one into a part
      for (const fault &f : faults) {
        for (int n = 1;; n++) {
          ASSERT_LT(n, 40) << f.call << " never got through";
          board_dir dir;
          board_of(dir, before);
          if (in_place) {
            mkdir(dir.file(ARCHIVE).c_str(), 0777);
            chmod(dir.file(ARCHIVE).c_str(), 0777);
            for (const committed_part &p : record_of(dir.read(BOARD)))
              chmod(dir.file(ARCHIVE + "/" + p.name + ".ini").c_str(), 0666);
            close_directory(dir);
          }
          const std::string trace = dir.path() + "/../strace-" + std::to_string(getpid()) + ".txt";
          launch l = post_of("faulty", in_place);
          l.wrapper = {"strace", "-f", "-o",
                       trace,    "-e", "inject=" + f.call + ":" + f.action + ":when=" + std::to_string(n)};
          const cgi_response r = run(dir, l);
          std::ifstream t(trace);
          std::stringstream ts;
          ts << t.rdbuf();
          unlink(trace.c_str());
          const bool hit = ts.str().find("INJECTED") != std::string::npos || r.status == 128 + SIGKILL;
          const std::string where = std::string(in_place ? "in place" : "by rename") + ", " + std::to_string(before) +
                                    " before, " + f.call + " " + f.action + " #" + std::to_string(n);
          // As the next request finds it: a rewrite in place that the kill cut off is finished or
          // undone by the next open.
          launch view = post_of("", in_place);
          view.words = {};
          view.body = "";
          ASSERT_EQ(run(dir, view).status, 0) << where;
          long long highest = 0;
          ASSERT_EQ(exactly_once(dir, &highest), "") << where;
          ASSERT_TRUE(highest == before || highest == before + 1) << where;
          for (int k = 0; k < 6; k++) ASSERT_EQ(run(dir, post_of("next", in_place)).status, 0) << where;
          ASSERT_EQ(exactly_once(dir, &highest, true), "") << where << ", after six more posts";
          if (!hit) break;
          steps++;
        }
      }
    }
  }
  std::cout << steps << " steps of posts that move messages killed or failed; every message once\n";
  summary_line("faults", "faults: posts that move messages to the archive, killed or failed at each write, sync, "
                         "truncate, rename and mkdir in turn, by rename and in place: " +
                             std::to_string(steps) + " steps, every message on the board or in the archive once");
}

} // namespace
