// Posts, deletions and password changes on one board all at once, with readers in between: the
// board afterwards is byte for byte what the confirmed operations give when run one after
// another, every page read meanwhile is whole and shows a board that existed while it was read,
// and an operation that was not confirmed left no trace. Once where the board is replaced by
// rename, once in a directory the program cannot write, where it is rewritten in place.
//
// Each way is one run, made once per test process by the first case that needs it and kept;
// every case then checks one side of what the run recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "admin_forms.h"
#include "admin_token.h"
#include "base/texts.h"
#include "bbs_config.h"
#include "cgi_run.h"
#include "expected_pages.h"
#include "launch.h"
#include "same_bytes.h"
#include "summary.h"
#include "text.h"

namespace {

const std::string BOARD = "vovadovu.ini";
const std::string TMP = ".vovadovu.ini.tmp"; // the rewrite's temporary file beside the board
const std::string INITIAL_PASSWORD = "start";

constexpr int OLD_MESSAGES = 60;
constexpr int POSTERS = 6;
constexpr int POSTS_EACH = 15;
constexpr int DELETERS = 4;
constexpr int OWN_TARGETS = 10;  // deleter d deletes old messages 10d .. 10d+9 alone
constexpr int SHARED_FIRST = 40; // and 40+d and 40+(d+3)%4 together with a neighbour
constexpr int DELETE_TRIES = 40; // attempts at one target refused for a password just changed
constexpr int CHANGE_ROUNDS = 5; // both changers at once, each round
constexpr int READERS = 4;       // enough to catch an in-place rewrite half done, were pages read unlocked
constexpr long long BOUND_NS = 60'000'000'000; // the whole run, far beyond what it takes

// ---- The pages, as the program writes them ----------------------------------------------

const std::string POSTED = posted_page();
const std::string BUSY = busy_page();
const std::string WRITE_FAILED = write_failed_page();
const std::string LOGIN_FAILED = login_failed_page();
const std::string WRONG_PASSWORD = wrong_password_page();
const std::string ADMIN_BUSY = admin_notice(T_BUSY);
const std::string ADMIN_WRITE_FAILED = admin_notice(T_WRITE_FAILED);
// The message list up to its first row: after a login, and after a password change.
const std::string LIST_HEAD = admin_mode_head() + LIST_OPEN;
const std::string CHANGED_LIST_HEAD = admin_mode_head() + PASSWORD_CHANGED + LIST_OPEN;

std::string post_body(const std::string &text) {
  return "name=who&email=&homepage=&message=" + text + "&cookie=havenotit";
}

// A run of the program as the web server's user (nobody, when the test runs as root and the
// board is to be rewritten in place), with REMOTE_ADDR and, for a body, CONTENT_LENGTH alone.
// Each administrator's run comes from an address of its own, so that no origin's budget of
// password checks runs out in a run of hundreds: what is under test is how the runs meet on one
// board.
launch request(const std::vector<std::string> &words, const std::string &body, bool as_nobody) {
  static unsigned admins = 0;
  launch l;
  l.words = words;
  l.env = {};
  if (!words.empty() && words[0] == "admin") {
    admins++;
    l.env["REMOTE_ADDR"] = std::string("10.") + std::to_string(admins >> 16 & 255) + "." +
                           std::to_string(admins >> 8 & 255) + "." + std::to_string(admins & 255);
  }
  l.body = body;
  l.length_of_empty_body = false;
  l.as_nobody = as_nobody;
  return l;
}

// ---- Reading boards and pages -------------------------------------------------------------

// The message text of a stored message line.
std::string text_of(const std::string &line) { return message_text(line).value_or(""); }

// A message line with its date stamp taken out: posts made a minute apart compare equal.
std::string without_stamp(const std::string &line) {
  const auto from = line.find("<STRONG>");
  const auto to = line.find("</STRONG>");
  if (from == std::string::npos || to == std::string::npos || to < from) return line;
  return line.substr(0, from) + "@" + line.substr(to);
}

// The board's stored password hash, read as the program reads it: under a shared lock, so that
// an in-place rewrite is never seen half done.
std::string stored_digest(const board_dir &dir) {
  const int fd = open(dir.file(BOARD).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_SH) != 0) {
    ADD_FAILURE() << "cannot read the board: " << strerror(errno);
    if (fd >= 0) close(fd);
    return "?";
  }
  const std::string board = slurp(fd);
  close(fd);
  std::string digest = "?";
  for (const auto &line : split_lines(board))
    if (line.starts_with("password=")) digest = line.substr(9);
  return digest;
}

// The board page: the fixed part before the messages, whole message blocks numbered from 1,
// and the fixed part after them. Gives the stored lines shown, or why the page is not whole.
std::string read_board_page(const std::string &tagged_page, const std::string &head, const std::string &foot,
                            std::vector<std::string> *lines) {
  const std::string page = masked_etag(tagged_page);
  if (page.compare(0, head.size(), head) != 0) return "the page does not begin as a board page does";
  size_t at = head.size();
  for (int n = 1; page.compare(at, BOARD_BLOCK_OPEN.size(), BOARD_BLOCK_OPEN) == 0; n++) {
    at += BOARD_BLOCK_OPEN.size();
    // A message shows its place, or, when it has one, its permanent number as its stored line says.
    const size_t mid = page.find(BOARD_BLOCK_MID, at);
    if (mid == std::string::npos) return "message " + std::to_string(n) + " is cut";
    const std::string cell = page.substr(at, mid - at);
    at = mid + BOARD_BLOCK_MID.size();
    const size_t end = page.find(BOARD_BLOCK_CLOSE, at);
    if (end == std::string::npos || page.find('\n', at) != end) return "message " + std::to_string(n) + " is cut";
    const std::string line = std::string("*").append(page, at, end - at);
    const long long number = number_of(line);
    if (cell != (number > 0 ? permalink_cell(number) : std::to_string(n)))
      return "message " + std::to_string(n) + " is not numbered so";
    lines->push_back(line);
    at = end + BOARD_BLOCK_CLOSE.size();
  }
  if (page.compare(at, std::string::npos, foot) != 0)
    return "after " + std::to_string(lines->size()) +
           " messages the page does not end as a board page does: " + testing::PrintToString(page.substr(at, 80));
  return "";
}

// The message list that follows a login: every row whole and numbered from 1, each delete form
// carrying the same token. Gives the lines and their line digests, or why the page is not whole.
std::string read_list_page(const std::string &page, const std::string &head, const std::string &login_digest,
                           std::vector<std::string> *lines, std::vector<std::string> *digests) {
  if (page.compare(0, head.size(), head) != 0) return "the list page does not begin so";
  const std::string row = list_row_open(login_digest);
  const std::string form_end = list_row_form_end() + admin_cell_open("bbs.cgi");
  const std::string row_end = ADMIN_CELL_CLOSE + LIST_ROW_CLOSE;
  size_t at = head.size();
  for (int n = 1; page.compare(at, row.size(), row) == 0; n++) {
    const std::string what = "row " + std::to_string(n);
    at += row.size();
    const size_t quote = page.find('"', at);
    // A target is the line digest, followed by "-N" when the N-1 message lines above share it.
    if (quote == std::string::npos || quote - at < 64) return what + " has no whole line digest";
    const std::string which = page.substr(at + 64, quote - at - 64);
    if (!which.empty() &&
        (which.size() < 2 || which[0] != '-' || which.find_first_not_of("0123456789", 1) != std::string::npos))
      return what + " has no whole delete target";
    digests->push_back(page.substr(at, 64));
    at = quote;
    const std::string number = form_end + std::to_string(n) + ADMIN_CELL_MID;
    if (page.compare(at, number.size(), number) != 0) return what + " is not numbered so";
    at += number.size();
    const size_t end = page.find(row_end, at);
    if (end == std::string::npos || page.find('\n', at) != end) return what + " is cut";
    lines->push_back(std::string("*").append(page, at, end - at));
    at = end + row_end.size();
  }
  if (page.compare(at, std::string::npos, LIST_CLOSE + ADMIN_TAIL) != 0)
    return "after " + std::to_string(lines->size()) +
           " rows the list does not end so: " + testing::PrintToString(page.substr(at, 80));
  return "";
}

bool sanitizer_report(const std::string &err) {
  return err.find("Sanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
}

// ---- The operations and what they reported ------------------------------------------------

enum class result { done, refused, not_found, failed };

struct post_op {
  int poster = 0;
  int k = 0;
  std::string text;
  finished f;
  result res = result::failed;
};

struct delete_op {
  int deleter = 0;
  int target = 0;     // the old message
  std::string digest; // the stored hash whose token it was sent with
  finished f;
  result res = result::failed;
};

struct change_op {
  std::string from; // the password it logged in with
  std::string to;   // the one it set
  finished f;
  result res = result::failed;
};

struct page_read {
  std::string what;
  std::vector<std::string> lines;
  long long t0 = 0;
  long long t1 = 0;
};

// ---- One run, and what it recorded ----------------------------------------------------------

enum class way { by_rename, in_place };

struct record {
  std::string skipped; // why the run cannot be made here
  bool made = false;   // the run went to its end
  std::string made_by; // the case that made it, which got any failure on the way
  bool in_place = false;
  bool as_nobody = false;

  // The board before the run: its old message lines with their line digests, and the whole file.
  std::vector<std::string> old_lines;
  std::vector<std::string> old_digests;
  std::set<std::string> old_set;
  std::string initial;
  std::string pattern;                 // the stored line of a post of "zqzTOKENzqz", unnumbered
  std::vector<std::string> candidates; // the passwords the changers set

  std::vector<post_op> posts;
  std::vector<delete_op> deletes;
  std::vector<change_op> changes;
  std::vector<page_read> pages;
  std::vector<std::string> unexpected; // answers that are none of the pages an operation may get
  std::vector<std::string> faults;     // anything else wrong seen during the run
  int busy = 0;

  // After the run: the board, its stored hash, the page of a login with each password, and the
  // board file and what lies beside it.
  std::string final_board;
  std::string final_digest;
  std::vector<std::pair<std::string, std::string>> logins;
  bool tmp_left = false;
  int stat_status = -1;
  struct stat final_st {};
  ino_t before_ino = 0;

  // The stored line of a post of text, without its number.
  std::string line_of(const std::string &text) const {
    std::string line = pattern;
    line.replace(line.find("zqzTOKENzqz"), 11, text);
    return line;
  }

  // Which password a stored hash takes (each hash has a salt of its own, so it is found by
  // checking, once per hash); empty for none.
  std::string password_for(const std::string &hash) const {
    const auto known = password_of.find(hash);
    if (known != password_of.end()) return known->second;
    std::string found;
    for (const auto &pw : candidates)
      if (hash_takes(hash, pw)) found = pw;
    return password_of[hash] = found;
  }
  mutable std::map<std::string, std::string> password_of;
};

// The whole scenario on a fresh board in the given kind of directory.
void make_run(way w, record *rec) {
  board_dir dir;
  const bool in_place = w == way::in_place;
  const bool as_nobody = in_place && geteuid() == 0;
  rec->in_place = in_place;
  rec->as_nobody = as_nobody;
  run_set serial_as_me(dir);

  // A stored message line as a post makes it, from a post of a token, for the old messages and
  // as the pattern every new post must follow: without its number, which is each post's own.
  {
    board_dir scratch;
    scratch.write(BOARD, "max=4970\nmessage lines:\n");
    run_set l(scratch);
    const auto f = l.run(request({"post"}, post_body("zqzTOKENzqz"), false), BOUND_NS);
    ASSERT_EQ(f.r.out, POSTED) << f.r.err;
    const auto lines = split_lines(scratch.read(BOARD));
    ASSERT_EQ(lines.size(), 4u); // the setting, the counter, the marker and the message
    ASSERT_EQ(number_of(lines[3]), 1);
    rec->pattern = unnumbered(lines[3]);
    ASSERT_EQ(text_of(rec->pattern), "zqzTOKENzqz");
  }

  // The board: settings, a comment, the password line, the marker, 60 messages with a comment
  // among them, and a comment after them. The password is set through the program. Messages
  // that differ in one digit far into the line often share their line digest (a deletion then
  // takes the upper one), so each old message differs in its length as well.
  std::vector<std::string> &old_lines = rec->old_lines;
  std::string content = "; one board for every kind of write\ntitle=Together\nmax=4970\npassword=\nmessage lines:\n";
  for (int k = 0; k < OLD_MESSAGES; k++) {
    old_lines.push_back(rec->line_of("old-" + std::to_string(k) + std::string(static_cast<size_t>(k), '-')));
    content += old_lines.back() + "\n";
    if (k == OLD_MESSAGES / 2 - 1) content += "; half way\n";
  }
  content += "; the oldest message is above\n";
  dir.write(BOARD, content);
  std::string d0;
  std::vector<std::string> &old_digests = rec->old_digests;
  {
    const auto f =
        serial_as_me.run(request({"admin"}, login_body("", INITIAL_PASSWORD, INITIAL_PASSWORD), false), BOUND_NS);
    d0 = stored_digest(dir);
    ASSERT_TRUE(hash_takes(d0, INITIAL_PASSWORD)) << d0;
    std::vector<std::string> listed;
    const std::string why = read_list_page(f.r.out, CHANGED_LIST_HEAD, token_of(f.r.out), &listed, &old_digests);
    ASSERT_EQ(why, "");
    ASSERT_EQ(listed, old_lines);
    ASSERT_EQ(std::set<std::string>(old_digests.begin(), old_digests.end()).size(), old_digests.size())
        << "two old messages share a line digest: the deletions would not be told apart";
  }
  rec->initial = dir.read(BOARD);
  const std::string &initial = rec->initial;
  {
    std::string want = content;
    want.replace(want.find("password=\n"), 10, "password=" + d0 + "\n");
    ASSERT_EQ(initial, want);
  }
  rec->old_set = std::set<std::string>(old_lines.begin(), old_lines.end());

  // The passwords the changers set.
  for (int round = 1; round <= CHANGE_ROUNDS; round++)
    for (const char c : {'A', 'B'}) rec->candidates.push_back(std::string("pw") + c + std::to_string(round));
  rec->password_of[d0] = INITIAL_PASSWORD;

  // The directory as the web server would find it.
  const std::string board_path = dir.file(BOARD);
  struct dir_mode_back {
    std::string path;
    ~dir_mode_back() { chmod(path.c_str(), 0700); } // so that the board directory can be removed
  } restore{dir.path()};
  ASSERT_EQ(chmod(board_path.c_str(), as_nobody ? 0666 : 0644), 0);
  if (in_place) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  }
  // The board as it is now, held open so that its inode number cannot be taken by another file:
  // whether the board is still this file tells which way it was rewritten.
  struct held_open {
    int fd;
    ~held_open() {
      if (fd >= 0) close(fd);
    }
  } original{open(board_path.c_str(), O_RDONLY | O_CLOEXEC)};
  ASSERT_GE(original.fd, 0);
  struct stat before_st {};
  ASSERT_EQ(fstat(original.fd, &before_st), 0);
  rec->before_ino = before_st.st_ino;

  run_set programs(dir);
  std::string page_head;
  std::string page_foot;
  {
    const auto f = programs.run(request({}, "", as_nobody), BOUND_NS);
    if (f.r.status == 124) {
      rec->skipped = "cannot run the program as another user here";
      GTEST_SKIP() << rec->skipped;
    }
    const std::string page = masked_etag(f.r.out);
    const auto first = page.find(BOARD_BLOCK_OPEN);
    const auto last = page.rfind(BOARD_BLOCK_CLOSE);
    ASSERT_TRUE(first != std::string::npos && last != std::string::npos) << page;
    page_head = page.substr(0, first);
    page_foot = page.substr(last + BOARD_BLOCK_CLOSE.size());
    ASSERT_TRUE(page_foot.ends_with("</BODY></HTML>\n"));
    std::vector<std::string> shown;
    ASSERT_EQ(read_board_page(page, page_head, page_foot, &shown), "");
    ASSERT_EQ(shown, old_lines);
    ASSERT_EQ(dir.read(BOARD), initial);
  }
  if (in_place) {
    // The runs must really be refused a new file beside the board.
    const auto f = programs.run(request({"post"}, post_body("probe"), as_nobody), BOUND_NS);
    ASSERT_EQ(f.r.out, POSTED) << f.r.err;
    struct stat st {};
    ASSERT_EQ(stat(board_path.c_str(), &st), 0);
    if (st.st_ino != before_st.st_ino) {
      rec->skipped = "the directory is writable for the program all the same";
      GTEST_SKIP() << rec->skipped;
    }
    // Back to the board as it was, through the same lock the program takes.
    const int fd = open(board_path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    ASSERT_EQ(pwrite(fd, initial.data(), initial.size(), 0), static_cast<ssize_t>(initial.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(initial.size())), 0);
    close(fd);
    ASSERT_EQ(dir.read(BOARD), initial);
  }

  // ---- Everything at once ----
  std::vector<post_op> &posts = rec->posts;
  std::vector<delete_op> &deletes = rec->deletes;
  std::vector<change_op> &changes = rec->changes;
  std::vector<page_read> &pages = rec->pages;
  int &busy = rec->busy;

  enum class actor { poster, deleter, changer, reader };
  struct job {
    actor who;
    int index; // into posts, deletes, changes; the reader's number
  };
  std::map<pid_t, job> jobs;
  const auto note_unexpected = [&](const std::string &what, const finished &f) {
    rec->unexpected.push_back(what + " (status " + std::to_string(f.r.status) + "): " +
                              testing::PrintToString(f.r.out.substr(0, 600)) + "\n  stderr: " + f.r.err.substr(0, 600));
  };

  const auto start_post = [&](int poster, int k) {
    post_op op;
    op.poster = poster;
    op.k = k;
    op.text = "post-" + std::to_string(poster) + "-" + std::to_string(k);
    posts.push_back(op);
    jobs[programs.start(request({"post"}, post_body(op.text), as_nobody))] =
        job{actor::poster, static_cast<int>(posts.size() - 1)};
  };

  std::vector<std::vector<int>> targets(DELETERS);
  for (int d = 0; d < DELETERS; d++) {
    for (int k = 0; k < OWN_TARGETS; k++) {
      if (k == OWN_TARGETS / 2) {
        targets[static_cast<size_t>(d)].push_back(SHARED_FIRST + d);
        targets[static_cast<size_t>(d)].push_back(SHARED_FIRST + (d + DELETERS - 1) % DELETERS);
      }
      targets[static_cast<size_t>(d)].push_back(d * OWN_TARGETS + k);
    }
  }
  std::vector<size_t> next_target(DELETERS, 0);
  std::vector<int> tries(DELETERS, 0);
  const auto start_delete = [&](int d) {
    delete_op op;
    op.deleter = d;
    op.target = targets[static_cast<size_t>(d)][next_target[static_cast<size_t>(d)]];
    op.digest = stored_digest(dir);
    deletes.push_back(op);
    jobs[programs.start(request(
        {"admin"}, delete_body(fresh_token(op.digest), old_digests[static_cast<size_t>(op.target)]), as_nobody))] =
        job{actor::deleter, static_cast<int>(deletes.size() - 1)};
  };

  // Both changers start each round together, each logging in with the password that is stored
  // when the round begins and setting its own new one: at most one of them can be right.
  int round = 0;
  int changes_live = 0;
  const auto start_round = [&]() {
    round++;
    const std::string d = stored_digest(dir);
    const std::string current = rec->password_for(d);
    if (current.empty()) {
      rec->faults.push_back("the board holds a password hash that no one set: " + d);
      return false;
    }
    for (const char c : {'A', 'B'}) {
      change_op op;
      op.from = current;
      op.to = std::string("pw") + c + std::to_string(round);
      changes.push_back(op);
      jobs[programs.start(request({"admin"}, login_body(op.from, op.to, op.to), as_nobody))] =
          job{actor::changer, static_cast<int>(changes.size() - 1)};
      changes_live++;
    }
    return true;
  };

  int writers_left = POSTERS + DELETERS + 1;
  const auto start_read = [&](int reader) {
    jobs[programs.start(request({}, "", as_nobody))] = job{actor::reader, reader};
  };

  const long long deadline = now_ns() + BOUND_NS;
  for (int p = 0; p < POSTERS; p++) start_post(p, 0);
  for (int d = 0; d < DELETERS; d++) start_delete(d);
  if (!start_round()) writers_left--;
  for (int r = 0; r < READERS; r++) start_read(r);

  while (true) {
    finished f;
    const pid_t pid = programs.wait_any(&f, deadline);
    if (pid < 0) break;
    const auto it = jobs.find(pid);
    if (it == jobs.end()) continue;
    const job j = it->second;
    jobs.erase(it);
    if (sanitizer_report(f.r.err)) rec->faults.push_back(f.r.err);
    if (f.r.status != 0) note_unexpected("exit status", f);
    const bool is_busy = f.r.out == BUSY || f.r.out == as_admin(BUSY) || f.r.out == ADMIN_BUSY;
    if (is_busy) busy++;

    switch (j.who) {
    case actor::poster: {
      post_op &op = posts[static_cast<size_t>(j.index)];
      op.f = f;
      if (f.r.out == POSTED) {
        op.res = result::done;
        if (!f.r.err.empty()) note_unexpected(op.text + " wrote to the log", f);
      } else if (!is_busy && f.r.out != WRITE_FAILED) {
        note_unexpected(op.text, f);
      }
      const int poster = op.poster; // op does not outlive the next start
      const int next = op.k + 1;
      if (next < POSTS_EACH) {
        start_post(poster, next);
      } else {
        writers_left--;
      }
      break;
    }
    case actor::deleter: {
      delete_op &op = deletes[static_cast<size_t>(j.index)];
      op.f = f;
      const auto d = static_cast<size_t>(op.deleter);
      bool again = false;
      if (f.r.out == deletion_page(old_lines[static_cast<size_t>(op.target)])) {
        op.res = result::done;
      } else if (f.r.out == deletion_page("")) {
        op.res = result::not_found;
      } else if (f.r.out == WRONG_PASSWORD) {
        op.res = result::refused; // the password changed after we read it
        again = ++tries[d] < DELETE_TRIES;
      } else if (!is_busy && f.r.out != ADMIN_WRITE_FAILED) {
        note_unexpected("delete of old-" + std::to_string(op.target), f);
      }
      if (op.res != result::failed && !f.r.err.empty()) note_unexpected("delete wrote to the log", f);
      if (!again) {
        tries[d] = 0;
        next_target[d]++;
      }
      if (next_target[d] < targets[d].size()) {
        start_delete(static_cast<int>(d));
      } else {
        writers_left--;
      }
      break;
    }
    case actor::changer: {
      change_op &op = changes[static_cast<size_t>(j.index)];
      op.f = f;
      if (f.r.out.starts_with(CHANGED_LIST_HEAD)) {
        op.res = result::done;
        if (!f.r.err.empty()) note_unexpected("a change wrote to the log", f);
        // The list that follows is a page read while the others write.
        page_read p{"the list after setting " + op.to, {}, f.t0, f.t1};
        std::vector<std::string> digests;
        const std::string why = read_list_page(f.r.out, CHANGED_LIST_HEAD, token_of(f.r.out), &p.lines, &digests);
        if (f.r.out == CHANGED_LIST_HEAD + LIST_CLOSE + ADMIN_BUSY.substr(admin_mode_head().size())) {
          busy++;
        } else if (!why.empty()) {
          note_unexpected(p.what + ": " + why, f);
        } else {
          for (size_t k = 0; k < p.lines.size(); k++) {
            const auto at = std::find(old_lines.begin(), old_lines.end(), p.lines[k]);
            if (at != old_lines.end() && digests[k] != old_digests[static_cast<size_t>(at - old_lines.begin())])
              note_unexpected(p.what + ": a line digest differs from the one the board had", f);
          }
          pages.push_back(p);
        }
      } else if (f.r.out == LOGIN_FAILED) {
        op.res = result::refused; // the other changer was first
        if (!f.r.err.empty()) note_unexpected("a refused change wrote to the log", f);
      } else if (!is_busy && f.r.out != ADMIN_WRITE_FAILED) {
        note_unexpected("change from " + op.from + " to " + op.to, f);
      }
      if (--changes_live == 0) {
        if (round >= CHANGE_ROUNDS || !start_round()) writers_left--;
      }
      break;
    }
    case actor::reader: {
      if (is_busy) {
        // a whole page that says so
      } else {
        page_read p{"a board page", {}, f.t0, f.t1};
        const std::string why = read_board_page(f.r.out, page_head, page_foot, &p.lines);
        if (!why.empty() || f.r.status != 0) {
          note_unexpected("a board page: " + why, f);
        } else {
          pages.push_back(p);
        }
      }
      if (writers_left > 0) start_read(j.index);
      break;
    }
    }
  }
  ASSERT_TRUE(jobs.empty()) << jobs.size() << " runs never ended";

  // ---- What the run left ----
  rec->final_board = dir.read(BOARD);
  rec->final_digest = stored_digest(dir);
  std::vector<std::string> all_passwords{INITIAL_PASSWORD};
  all_passwords.insert(all_passwords.end(), rec->candidates.begin(), rec->candidates.end());
  for (const auto &pw : all_passwords)
    rec->logins.emplace_back(pw, programs.run(request({"admin"}, login_body(pw), as_nobody), BOUND_NS).r.out);
  rec->tmp_left = dir.exists(TMP);
  rec->stat_status = stat(board_path.c_str(), &rec->final_st);
  rec->made = true;
}

// The run of the given way, made by the first case of this process that asks for it; null when
// it is skipped here or could not be made (the case says so).
void find_run(way w, const record **found) {
  *found = nullptr;
  if (under_memcheck()) GTEST_SKIP() << "a test of timing; its runs start outside memcheck anyway";
  static std::map<way, std::unique_ptr<record>> runs;
  std::unique_ptr<record> &rec = runs[w];
  if (rec == nullptr) {
    rec = std::make_unique<record>();
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    rec->made_by = std::string(info->test_suite_name()) + "." + info->name();
    make_run(w, rec.get());
    if (!rec->made) return; // skipped, or failed, in this case
  } else if (!rec->skipped.empty()) {
    GTEST_SKIP() << rec->skipped;
  } else if (!rec->made) {
    FAIL() << "the run could not be made; see " << rec->made_by;
  }
  *found = rec.get();
}

// ---- What the run's records show --------------------------------------------------------------

// The new message lines on the final board that a poster sent, top to bottom: the order of the
// posts, the last first.
std::vector<std::string> new_lines_of(const record &rec) {
  std::set<std::string> texts;
  for (const auto &op : rec.posts) texts.insert(op.text);
  std::vector<std::string> lines;
  for (const auto &line : split_lines(rec.final_board))
    if (!line.empty() && line[0] == '*' && rec.old_set.count(line) == 0 && texts.count(text_of(line)) != 0)
      lines.push_back(line);
  return lines;
}

// Each new line's place in lock order: 0 for the first post.
std::map<std::string, size_t> new_rank_of(const std::vector<std::string> &new_lines) {
  std::map<std::string, size_t> rank;
  for (size_t k = 0; k < new_lines.size(); k++) rank[new_lines[k]] = new_lines.size() - 1 - k;
  return rank;
}

// The confirmed deletion of each old message that one removed.
std::map<int, const delete_op *> deleted_by_of(const record &rec) {
  std::map<int, const delete_op *> deleted_by;
  for (int m = 0; m < OLD_MESSAGES; m++)
    for (const auto &op : rec.deletes)
      if (op.target == m && op.res == result::done && deleted_by.count(m) == 0) deleted_by[m] = &op;
  return deleted_by;
}

// The passwords that the board held at some time: the first one, and each a change confirmed.
std::set<std::string> confirmed_passwords_of(const record &rec) {
  std::set<std::string> passwords{INITIAL_PASSWORD};
  for (const auto &op : rec.changes)
    if (op.res == result::done) passwords.insert(op.to);
  return passwords;
}

// The board that the confirmed operations give when run one after another: the old board with
// the final password, the deleted messages taken out, and, after the first post, the counter
// before the marker and the new lines after it.
std::string serial_replay(const record &rec) {
  const std::map<int, const delete_op *> deleted_by = deleted_by_of(rec);
  const std::vector<std::string> new_lines = new_lines_of(rec);
  std::string want;
  for (const auto &line : split_lines(rec.initial)) {
    if (line.starts_with("password=")) {
      want += "password=" + rec.final_digest + "\n";
      continue;
    }
    if (!line.empty() && line[0] == '*') {
      const auto at = std::find(rec.old_lines.begin(), rec.old_lines.end(), line) - rec.old_lines.begin();
      if (deleted_by.count(static_cast<int>(at)) != 0) continue;
    }
    if (line + "\n" == MARKER_LINE && !new_lines.empty())
      want += counter_line(static_cast<long long>(new_lines.size()) + 1);
    want += line + "\n";
    if (line + "\n" == MARKER_LINE)
      for (const auto &n : new_lines) want += n + "\n";
  }
  return want;
}

// The pages read that showed no board that existed while they were read, and why the first.
struct page_verdict {
  int bad = 0;
  std::string first_bad;
};

page_verdict check_pages(const record &rec) {
  const std::vector<std::string> new_lines = new_lines_of(rec);
  std::map<std::string, size_t> new_rank = new_rank_of(new_lines);
  const std::map<int, const delete_op *> deleted_by = deleted_by_of(rec);
  std::map<std::string, size_t> old_rank;
  for (size_t k = 0; k < rec.old_lines.size(); k++) old_rank[rec.old_lines[k]] = k;
  std::vector<const post_op *> post_of_rank(new_lines.size());
  for (const auto &op : rec.posts)
    if (op.res == result::done)
      for (const auto &[line, rank] : new_rank)
        if (text_of(line) == op.text) post_of_rank[rank] = &op;
  page_verdict v;
  for (const auto &p : rec.pages) {
    std::string why;
    std::vector<size_t> shown_new; // ranks, top to bottom
    std::set<size_t> shown_old;
    for (const auto &line : p.lines) {
      if (new_rank.count(line) != 0) {
        if (!shown_old.empty()) why = "a new message below an old one";
        shown_new.push_back(new_rank[line]);
      } else if (old_rank.count(line) != 0) {
        if (!shown_old.empty() && old_rank[line] <= *shown_old.rbegin()) why = "old messages out of order";
        shown_old.insert(old_rank[line]);
      } else {
        why = "a line that is on no board: " + line.substr(0, 120);
      }
    }
    // The posts shown are the first j in lock order, the last of them on top.
    for (size_t k = 0; k < shown_new.size() && why.empty(); k++)
      if (shown_new[k] != shown_new.size() - 1 - k) why = "the posts shown are not the first ones made";
    for (size_t rank = 0; rank < post_of_rank.size() && why.empty(); rank++) {
      const post_op *op = post_of_rank[rank];
      const bool shown = rank < shown_new.size();
      if (op->f.t1 < p.t0 && !shown) why = op->text + ", confirmed before the page was asked for, is missing";
      if (op->f.t0 > p.t1 && shown) why = op->text + ", posted after the page was read, is shown";
    }
    for (int m = 0; m < OLD_MESSAGES && why.empty(); m++) {
      const bool shown = shown_old.count(static_cast<size_t>(m)) != 0;
      const auto it = deleted_by.find(m);
      if (it == deleted_by.end()) {
        if (!shown) why = "old-" + std::to_string(m) + ", never deleted, is missing";
      } else {
        if (it->second->f.t1 < p.t0 && shown) why = "old-" + std::to_string(m) + ", deleted before, is shown";
        if (it->second->f.t0 > p.t1 && !shown) why = "old-" + std::to_string(m) + ", deleted after, is missing";
      }
    }
    if (!why.empty() && v.bad++ == 0) v.first_bad = p.what + ": " + why;
  }
  return v;
}

int confirmed(const std::vector<post_op> &ops) {
  return static_cast<int>(std::count_if(ops.begin(), ops.end(), [](const auto &op) { return op.res == result::done; }));
}
int confirmed(const std::vector<change_op> &ops) {
  return static_cast<int>(std::count_if(ops.begin(), ops.end(), [](const auto &op) { return op.res == result::done; }));
}

// ---- The cases, for each way --------------------------------------------------------------

class AllAtOnce : public testing::TestWithParam<way> {};

// Every run exited normally with one of the pages its operation may get, writing to the log
// only when it failed, and no run reported a fault of memory or of undefined behaviour.
TEST_P(AllAtOnce, EveryAnswerIsOneThatItsOperationMayGet) {
  const record *rec = nullptr;
  find_run(GetParam(), &rec);
  if (rec == nullptr) return;
  for (const auto &fault : rec->faults) ADD_FAILURE() << fault;
  for (const auto &u : rec->unexpected) ADD_FAILURE() << u;
}

// The posts: each confirmed one is on the board once, in each poster's order; none of the others.
TEST_P(AllAtOnce, ConfirmedPostsAreStoredOnceInEachPostersOrder) {
  const record *rec = nullptr;
  find_run(GetParam(), &rec);
  if (rec == nullptr) return;
  std::map<std::string, const post_op *> post_by_text;
  for (const auto &op : rec->posts) post_by_text[op.text] = &op;
  std::map<std::string, int> seen;
  for (const auto &line : split_lines(rec->final_board)) {
    if (line.empty() || line[0] != '*' || rec->old_set.count(line) != 0) continue;
    const std::string text = text_of(line);
    if (post_by_text.count(text) == 0) {
      ADD_FAILURE() << "a message line that no one posted: " << line.substr(0, 200);
      continue;
    }
    EXPECT_EQ(without_stamp(unnumbered(line)), without_stamp(rec->line_of(text))) << "the stored line of " << text;
    seen[text]++;
  }
  for (const auto &op : rec->posts) {
    EXPECT_EQ(seen[op.text], op.res == result::done ? 1 : 0)
        << op.text << (op.res == result::done ? " was confirmed" : " was not confirmed");
  }
  // Numbered in the order they were stored, from 1 on: the newest, on top, has the highest.
  std::vector<int> last_k(POSTERS, POSTS_EACH);
  const std::vector<std::string> new_lines = new_lines_of(*rec);
  for (size_t k = 0; k < new_lines.size(); k++) {
    const std::string &line = new_lines[k];
    EXPECT_EQ(number_of(line), static_cast<long long>(new_lines.size() - k)) << text_of(line);
    const post_op *op = post_by_text[text_of(line)];
    EXPECT_LT(op->k, last_k[static_cast<size_t>(op->poster)]) << "newest first for each poster: " << op->text;
    last_k[static_cast<size_t>(op->poster)] = op->k;
  }
}

// A password change must compare the login password with the stored one under the board's
// lock: otherwise two administrators who log in with the same password at once are both told
// "password was changed", and the one whose change went first can no longer log in. So the
// confirmed changes must chain from the first password, each logging in with the one the change
// before it set, as they would one after another; the board keeps the last one set, and only it
// logs in.
TEST_P(AllAtOnce, ConfirmedPasswordChangesChainAndOnlyTheLastPasswordLogsIn) {
  const record *rec = nullptr;
  find_run(GetParam(), &rec);
  if (rec == nullptr) return;
  std::map<std::string, std::vector<const change_op *>> changes_from;
  for (const auto &op : rec->changes)
    if (op.res == result::done) changes_from[op.from].push_back(&op);
  std::vector<std::string> chain{INITIAL_PASSWORD};
  bool one_chain = true;
  for (;;) {
    const auto &next = changes_from[chain.back()];
    if (next.empty()) break;
    if (next.size() > 1) {
      ADD_FAILURE() << next.size() << " changes logged in with " << chain.back() << " and all were told \"password "
                    << "was changed\" (" << next[0]->to << ", " << next[1]->to
                    << "): only the first can have found that password still stored";
      one_chain = false;
      break;
    }
    chain.push_back(next[0]->to);
  }
  const std::string final_password = rec->password_for(rec->final_digest);
  EXPECT_EQ(confirmed_passwords_of(*rec).count(final_password), 1u)
      << "the stored password is one that a confirmed change set";
  if (one_chain) {
    EXPECT_EQ(static_cast<int>(chain.size()) - 1, confirmed(rec->changes)) << "every confirmed change is in one chain";
    EXPECT_EQ(final_password, chain.back()) << "the stored password is the last of the chain";
  }
  ASSERT_EQ(rec->logins.size(), rec->candidates.size() + 1);
  for (const auto &[pw, page] : rec->logins) {
    if (pw == final_password) {
      EXPECT_TRUE(page.starts_with(LIST_HEAD)) << pw << " must log in";
    } else {
      EXPECT_EQ(page, LOGIN_FAILED) << pw << " must not log in";
    }
  }
}

// The deletions: a confirmed one removed its message, which was there; of two deleters of one
// message exactly one found it. A deletion passed the password only with one the board held at
// some time.
TEST_P(AllAtOnce, ConfirmedDeletionsEachRemovedAMessageThatWasThere) {
  const record *rec = nullptr;
  find_run(GetParam(), &rec);
  if (rec == nullptr) return;
  const std::set<std::string> confirmed_passwords = confirmed_passwords_of(*rec);
  for (int m = 0; m < OLD_MESSAGES; m++) {
    std::vector<const delete_op *> found;
    std::vector<const delete_op *> missed;
    for (const auto &op : rec->deletes) {
      if (op.target != m) continue;
      if (op.res == result::done) found.push_back(&op);
      if (op.res == result::not_found) missed.push_back(&op);
    }
    const std::string what = "old-" + std::to_string(m);
    EXPECT_LE(found.size(), 1u) << what << " was deleted by " << found.size() << " requests";
    if (!missed.empty()) {
      EXPECT_EQ(found.size(), 1u) << what << " was there, yet not found";
    }
    if (found.empty()) continue;
    EXPECT_EQ(confirmed_passwords.count(rec->password_for(found[0]->digest)), 1u)
        << what << " was deleted with a token of a password never stored";
    for (const auto *op : missed)
      EXPECT_GT(op->f.t1, found[0]->f.t0) << what << " was not found before anyone deleted it";
  }
}

// The board is byte for byte the serial replay of the confirmed operations: nothing else is gone
// and nothing else was added.
TEST_P(AllAtOnce, BoardIsTheSerialReplayOfTheConfirmedOperations) {
  const record *rec = nullptr;
  find_run(GetParam(), &rec);
  if (rec == nullptr) return;
  ASSERT_TRUE(rec->final_board.ends_with("\n"));
  EXPECT_TRUE(same_bytes(rec->final_board, serial_replay(*rec)))
      << "the board is not the serial replay of the confirmed operations";
}

// Every page read meanwhile, board pages and the lists after password changes, showed a board
// that existed while it was read.
TEST_P(AllAtOnce, EveryPageShowedABoardThatExistedWhileItWasRead) {
  const record *rec = nullptr;
  find_run(GetParam(), &rec);
  if (rec == nullptr) return;
  const page_verdict v = check_pages(*rec);
  EXPECT_EQ(v.bad, 0) << "pages that showed no board that existed while they were read; the first: " << v.first_bad;
}

// The board file keeps its mode and owner, and was rewritten the way its directory allows: in
// place where the program can make no file, else by rename. No temporary file is left.
TEST_P(AllAtOnce, BoardFileKeepsItsModeAndOwnerAndIsRewrittenTheWayItsDirectoryAllows) {
  const record *rec = nullptr;
  find_run(GetParam(), &rec);
  if (rec == nullptr) return;
  EXPECT_FALSE(rec->tmp_left);
  ASSERT_EQ(rec->stat_status, 0);
  EXPECT_EQ(rec->final_st.st_mode & 07777, rec->as_nobody ? 0666u : 0644u) << "the board keeps its mode";
  EXPECT_EQ(rec->final_st.st_uid, getuid()) << "the board keeps its owner";
  if (rec->in_place) {
    EXPECT_EQ(rec->final_st.st_ino, rec->before_ino) << "the board was rewritten in place";
  } else {
    EXPECT_NE(rec->final_st.st_ino, rec->before_ino) << "the board was replaced by rename";
  }
}

// The run tried every kind of operation: some of each were confirmed and pages were read. Its
// figures go to the summary of make test when the board is the serial replay and every page
// and answer was right.
TEST_P(AllAtOnce, SomeOperationsOfEachKindWereConfirmed) {
  const record *rec = nullptr;
  find_run(GetParam(), &rec);
  if (rec == nullptr) return;
  const int posted = confirmed(rec->posts);
  const int removed = static_cast<int>(deleted_by_of(*rec).size());
  const int changed = confirmed(rec->changes);
  EXPECT_GT(posted, 0);
  EXPECT_GT(removed, 0);
  EXPECT_GT(changed, 0);
  EXPECT_GT(rec->pages.size(), 2u);
  const std::string how = rec->in_place ? "in place" : "by rename";
  std::cout << how << ": " << posted << " of " << rec->posts.size() << " posts, " << removed << " deletions ("
            << rec->deletes.size() << " requests), " << changed << " of " << rec->changes.size()
            << " password changes, " << rec->pages.size() << " pages, " << rec->busy << " busy answers\n";
  if (HasFailure() || !rec->unexpected.empty() || !rec->faults.empty() || rec->final_board != serial_replay(*rec) ||
      check_pages(*rec).bad != 0)
    return;
  summary_line("faults", "faults: posts, deletions and password changes at once, " + how + ": " +
                             std::to_string(posted) + " posts, " + std::to_string(removed) + " deletions, " +
                             std::to_string(changed) +
                             " password changes confirmed; the board equals their serial "
                             "replay, " +
                             std::to_string(rec->pages.size()) + " pages read meanwhile all whole");
}

const char *name_of(way w) { return w == way::by_rename ? "ByRename" : "InPlace"; }
void PrintTo(way w, std::ostream *os) { *os << name_of(w); }
std::string way_name(const testing::TestParamInfo<way> &w) { return name_of(w.param); }

INSTANTIATE_TEST_SUITE_P(Concurrency, AllAtOnce, testing::Values(way::by_rename, way::in_place), way_name);

} // namespace
