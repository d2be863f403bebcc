// The limits on costly steps: locks on bytes of the limits file, and the origins' budgets in it.
#include "board/limits.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sodium.h>
#include <unistd.h>

#include "base/helpers.h"
#include "base/request.h"
#include "board/boardfile_internal.h"
#include "board/lock.h"
#include "board/origin.h"

namespace {

// The file: the secret key of the records' hash, the secret of the daily IDs, then the records,
// one time each (below). The locked bytes lie far past its end, where nothing is ever written.
constexpr off_t SECRET_AT = 0;
constexpr size_t SECRET_LEN = crypto_shorthash_KEYBYTES;
constexpr off_t ID_SECRET_AT = 16;
constexpr off_t RECORDS_AT = 64;
static_assert(SECRET_AT + off_t{SECRET_LEN} <= ID_SECRET_AT && ID_SECRET_AT + off_t{ID_SECRET_LEN} <= RECORDS_AT);
constexpr off_t RECORD_LEN = 8;
constexpr off_t SLOTS_AT = off_t{1} << 40;   // the site's slots, one byte each
constexpr off_t BOARDS_AT = SLOTS_AT + 4096; // a byte for each board, by its name's hash
constexpr off_t BOARD_BYTES = 65536;         // boards whose names share a byte share its rule
constexpr off_t KNOWN_AT = RECORDS_AT + off_t{LIMITS_RECORDS} * RECORD_LEN; // the known origins
constexpr off_t KNOWN_LEN = 16;                            // a tag, then the time until which it is known
constexpr off_t KNOWN_BOARDS_AT = BOARDS_AT + BOARD_BYTES; // each board's byte for known origins
constexpr long long KNOWN_FOR_MS = KNOWN_FOR_DAYS * 24LL * 60 * 60 * 1000;
constexpr long SPACING_MS = ORIGIN_SPACING_S * 1000;
constexpr long BURST_MS = (ORIGIN_BURST - 1) * SPACING_MS;

// Without the limits file, the byte of the board file that its one check at a time locks: far
// past the end of any board file, so that no read or write of the board ever meets it.
constexpr off_t BOARD_FILE_BYTE = std::numeric_limits<off_t>::max() - 1;

// False only when another step holds the byte: a file system without such locks limits nothing,
// as before the limits were shared, rather than refusing every step.
bool try_lock(int fd, off_t at) {
  const int failure = lock_range(fd, F_WRLCK, at, 1, LOCK_NOW);
  return failure != EAGAIN && failure != EACCES;
}

// Records are read and written whole under their own lock, which others hold only as long.
bool hold_range(int fd, off_t at, off_t len) { return lock_range(fd, F_WRLCK, at, len, LOCK_UNBOUNDED) == 0; }
bool hold_range_to_read(int fd, off_t at, off_t len) { return lock_range(fd, F_RDLCK, at, len, LOCK_UNBOUNDED) == 0; }
void let_go(int fd, off_t at, off_t len) { lock_range(fd, F_UNLCK, at, len, LOCK_NOW); }

bool read_all(int fd, void *buf, size_t n, off_t at) {
  const ssize_t got = pread(fd, buf, n, at);
  if (got < 0) return false;
  memset(static_cast<char *>(buf) + got, 0, n - static_cast<size_t>(got)); // past the end: zeros
  return true;
}

bool write_all(int fd, const void *buf, size_t n, off_t at) {
  return pwrite(fd, buf, n, at) == static_cast<ssize_t>(n);
}

// The limits file beside a board, open read-write, or read-only where it was made for the program
// to read only.
struct limits_file {
  char at[BOARD_PATH_BUF + sizeof LIMITS_FILE];
  int fd = -1;
  bool writable = false;
};

// Opens the limits file beside the board at path read-write, making it when it is missing, and
// failing that, when read_only_too, read-only: false when it cannot be had either way.
bool open_limits(const char *path, bool read_only_too, limits_file &f) {
  const char *name = file_name_of(path);
  const int n = snprintf(f.at, sizeof f.at, "%.*s%s", static_cast<int>(name - path), path, LIMITS_FILE);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof f.at) return false;
  f.fd = open(f.at, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  f.writable = f.fd >= 0;
  if (f.fd < 0 && read_only_too) f.fd = open(f.at, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  return f.fd >= 0;
}

// A secret of the file, its len bytes at at: made (random) by the first process that finds none,
// and read under a lock on it, so that nobody reads it half made. A durable one is made on the
// disk, with the file's name, before anything comes of it. False, the secret wiped, when none is
// to be had (a file that holds none and may not be written).
bool secret_at(const limits_file &f, off_t at, unsigned char *secret, size_t len, bool durable) {
  bool ok = f.writable ? hold_range(f.fd, at, static_cast<off_t>(len))
                       : hold_range_to_read(f.fd, at, static_cast<off_t>(len));
  ok = ok && read_all(f.fd, secret, len, at);
  if (ok && sodium_is_zero(secret, len) != 0) {
    randombytes_buf(secret, len);
    ok = f.writable && write_all(f.fd, secret, len, at) && (!durable || fdatasync(f.fd) == 0);
    if (ok && durable) sync_directory_of(f.at);
  }
  let_go(f.fd, at, static_cast<off_t>(len));
  if (!ok) sodium_memzero(secret, len);
  return ok;
}

long long wall_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Takes one step from the origin's budget, kept as the time at which its budget would be whole
// again less one step (the generic cell rate rule: one number per record, no expiry to sweep).
// A file that cannot be read or written takes nothing: the other limits still hold.
bool take_budget(int fd, const unsigned char key[SECRET_LEN], const char *origin, off_t *record) {
  const uint64_t who = origin_key(origin);
  unsigned char hash[crypto_shorthash_BYTES];
  crypto_shorthash(hash, reinterpret_cast<const unsigned char *>(&who), sizeof who, key);
  uint64_t index = 0;
  memcpy(&index, hash, sizeof index);
  const off_t at = RECORDS_AT + static_cast<off_t>(index % (LIMITS_RECORDS - 1)) * RECORD_LEN;
  if (!hold_range(fd, at, RECORD_LEN)) return true;
  *record = at;
  int64_t due = 0;
  bool granted = true;
  if (read_all(fd, &due, sizeof due, at)) {
    const long long now = wall_ms();
    if (due < now) due = now;
    granted = due - now <= BURST_MS;
    if (granted) {
      due += SPACING_MS;
      write_all(fd, &due, sizeof due, at);
    }
  }
  let_go(fd, at, RECORD_LEN);
  return granted;
}

// Where the record of the board and origin as a known pair lies, and the tag that tells it from
// another pair's: both from one keyed hash of the two.
struct known_pair {
  off_t at;
  uint64_t tag;
};
known_pair known_pair_of(const unsigned char key[SECRET_LEN], const char *name, const char *origin) {
  const uint64_t who = origin_key(origin);
  unsigned char hash[16];
  crypto_generichash_state st;
  crypto_generichash_init(&st, key, SECRET_LEN, sizeof hash);
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char *>(&who), sizeof who);
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char *>(name), strlen(name) + 1);
  crypto_generichash_final(&st, hash, sizeof hash);
  uint64_t index = 0;
  known_pair p{};
  memcpy(&index, hash, sizeof index);
  memcpy(&p.tag, hash + 8, sizeof p.tag);
  p.at = KNOWN_AT + static_cast<off_t>(index % LIMITS_RECORDS) * KNOWN_LEN;
  p.tag |= 1; // a record never written is all zeros
  return p;
}

// True when the origin logged in to the board within KNOWN_FOR_DAYS. A record read while another
// process writes it may be torn: then it tells no match, which is what a record of another pair
// tells too.
bool is_known(int fd, const known_pair &p) {
  uint64_t record[2] = {};
  if (!read_all(fd, record, sizeof record, p.at)) return false;
  return record[0] == p.tag && static_cast<long long>(record[1]) > wall_ms();
}

// Without the limits file, the board's one check at a time: a byte of the board's lock file
// (board/lock.h), or where that cannot be had either, of the board file itself.
costly_outcome on_board_file(const char *path) {
  int fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return COSTLY_GRANTED; // a board that cannot be written cannot be administered either
  off_t at = BOARD_FILE_BYTE;
  const int lock_file = open_lock_file(path, fd);
  if (lock_file >= 0) {
    close(fd);
    fd = lock_file;
    at = LOCK_FILE_CHECK_AT;
  }
  if (!try_lock(fd, at)) {
    close(fd);
    return COSTLY_BUSY;
  }
  req.limits_fd = fd;
  return COSTLY_GRANTED;
}

} // namespace

int costly_slots() {
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  const long slots = cpus / 4;
  return slots < 1 ? 1 : slots > 4 ? 4 : static_cast<int>(slots);
}

costly_outcome costly_begin(const char *path, const char *origin) {
  costly_end();
  limits_file f;
  // None to be had: a directory rewritten in place, without the file made for it.
  if (!open_limits(path, false, f)) return on_board_file(path);
  const int fd = f.fd;
  unsigned char key[SECRET_LEN];
  const bool keyed = sodium_init() >= 0 && secret_at(f, SECRET_AT, key, SECRET_LEN, false);
  const char *name = file_name_of(path);
  // An origin known to the board takes the lane that only known origins take: a byte of the
  // board's own for them, and one slot of the site beyond the others.
  const known_pair pair = keyed ? known_pair_of(key, name, origin) : known_pair{-1, 0};
  const bool known = keyed && is_known(fd, pair);
  const off_t board_byte = static_cast<off_t>(fnv1a(FNV1A_BASIS, name, strlen(name)) % BOARD_BYTES);
  if (!try_lock(fd, (known ? KNOWN_BOARDS_AT : BOARDS_AT) + board_byte)) {
    close(fd);
    return COSTLY_BUSY;
  }
  bool slot = false;
  const int slots = costly_slots() + (known ? 1 : 0);
  for (int k = 0; k < slots && !slot; k++) slot = try_lock(fd, SLOTS_AT + k);
  if (!slot) {
    close(fd);
    return COSTLY_BUSY;
  }
  off_t record = -1;
  if (keyed && !take_budget(fd, key, origin, &record)) {
    close(fd);
    return COSTLY_OVER_BUDGET;
  }
  req.limits_fd = fd;
  req.limits_record = record;
  req.limits_known_at = pair.at;
  req.limits_known_tag = pair.tag;
  return COSTLY_GRANTED;
}

void costly_end() {
  if (req.limits_fd >= 0) close(req.limits_fd);
  req.limits_fd = -1;
  req.limits_record = -1;
  req.limits_known_at = -1;
}

void costly_known() {
  const int fd = req.limits_fd;
  const off_t at = req.limits_known_at;
  if (fd < 0 || at < 0 || !hold_range(fd, at, KNOWN_LEN)) return; // no limits file: nothing to know
  const uint64_t record[2] = {req.limits_known_tag, static_cast<uint64_t>(wall_ms() + KNOWN_FOR_MS)};
  write_all(fd, record, sizeof record, at);
  let_go(fd, at, KNOWN_LEN);
}

void costly_end_given_back() {
  const int fd = req.limits_fd;
  const off_t at = req.limits_record;
  if (fd >= 0 && at >= 0 && hold_range(fd, at, RECORD_LEN)) {
    int64_t due = 0;
    if (read_all(fd, &due, sizeof due, at)) {
      due -= SPACING_MS;
      write_all(fd, &due, sizeof due, at);
    }
    let_go(fd, at, RECORD_LEN);
  }
  costly_end();
}

bool site_id_secret(const char *path, unsigned char secret[ID_SECRET_LEN]) {
  limits_file f;
  if (sodium_init() < 0 || !open_limits(path, true, f)) return false;
  const bool ok = secret_at(f, ID_SECRET_AT, secret, ID_SECRET_LEN, true);
  close(f.fd); // and with it the lock
  return ok;
}
