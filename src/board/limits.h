// The limits on costly steps (a password check now; any later step that costs as much), shared
// by every process of the site: CGI runs, FastCGI processes, on one machine or several over a
// shared file system.
//
// A costly step never waits: it is let in at once or refused at once, so that a flood of them
// holds no process of the server while others wait for it. It is let in when
//   - its board has no other costly step under way (one at a time per board),
//   - fewer than costly_slots() steps are under way on the whole site (which bounds their memory:
//     32 MiB each for a password check), and
//   - its origin (board/origin.h) has budget left: ORIGIN_BURST steps at once, then one each
//     ORIGIN_SPACING_S seconds (an origin's budget is its own on every board).
// An origin that logged in to the board within KNOWN_FOR_DAYS (costly_known) is known to it,
// and its steps on that board take a lane of their own: a byte of the board that only known
// origins lock, and one slot of the site beyond the others. So a flood, however many its
// addresses, cannot keep the owner out of a board from where the owner logged in before; its
// budget still holds.
//
// All of it lives in one file beside the boards, LIMITS_FILE (a dot file, which the servers
// never serve): the two first by locks on bytes of it that are never written (released by the
// kernel when the step ends, however the process ends), the budgets in records of it, read and
// written under a lock on the record and never flushed to the disk (a write per step would hand
// the disk to whoever floods). So the file has a fixed size (LIMITS_RECORDS records), a budget
// expires by itself (a record holds only when its origin may go on), and origins that share a
// record (keyed by a hash with a secret key of the file's own) share a budget.
//
// The file also keeps the site's secret of the posters' daily IDs (board/origin_id.h), the one
// part of it that is synced to the disk: an ID must stay the same over restarts and power losses.
#pragma once

#include <cstddef>

constexpr const char LIMITS_FILE[] = ".limits";
constexpr int ORIGIN_BURST = 5;
constexpr long ORIGIN_SPACING_S = 30;
constexpr int LIMITS_RECORDS = 4096;
constexpr int KNOWN_FOR_DAYS = 30;
constexpr size_t ID_SECRET_LEN = 32;

enum costly_outcome {
  COSTLY_GRANTED,
  COSTLY_BUSY,       // another step on the board, or the site's slots all taken
  COSTLY_OVER_BUDGET // the origin has used its budget
};

// The steps that may be under way at once on the site: a quarter of the processors, at least 1
// and at most 4 (and one more of a known origin).
int costly_slots();

// Asks to begin a costly step on the board at path for the request's origin. Granted, the step
// holds its slots until costly_end (or the request's end: board_release_all). Without the limits
// file (a directory that the program may not write, and no file made for it) the board's own
// one-at-a-time rule still holds, on a byte of the board's lock file (board/lock.h), or without
// that either, of the board file, which is never renamed then.
costly_outcome costly_begin(const char *path, const char *origin);

// Ends the step begun by costly_begin, giving its slots back.
void costly_end();

// Records that the origin of the step that costly_begin granted is known to its board from now
// on, for KNOWN_FOR_DAYS: its login was right.
void costly_known();

// Ends it giving the origin its step back: a step that guessed nothing (a board without a
// password to check, or the right password), so that an owner's own logins never spend the
// budget that wrong guesses spend.
void costly_end_given_back();

// The site's secret of the daily IDs, from the limits file beside the board at path: made (random,
// synced with the file's directory) by the first post that finds none, and read under a lock on
// it, so that nobody reads it half made. False when there is none to be had: no limits file and
// none may be made (a directory rewritten in place, without the file made for it), or a file that
// holds none and may not be written.
bool site_id_secret(const char *path, unsigned char secret[ID_SECRET_LEN]);
