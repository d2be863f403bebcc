// The rewrite in place and its recovery record, and the recovery of a rewrite that a killed
// writer left: where a board cannot be replaced by a renamed file.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "base/helpers.h"
#include "base/io.h"
#include "base/state.h"
#include "board/boardfile_internal.h"

namespace {

// A rewrite in place cannot put the new board over the old one in a single step, and a writer
// killed half-way (SIGKILL, which cannot be blocked) or a power loss would leave the head of
// one line joined to the tail of another. So the new board is first put beside the old one,
// past its end, described by a record at the very end of the file:
//
//   [0, old_len)              the old board, untouched until the copy below is whole on disk
//   [copy_at, +new_len)       the new board; copy_at = align64(max(old_len, new_len)), so the
//                             copy lies past every byte of the old board and past every byte
//                             that copying it to offset 0 overwrites
//   [rec_at, +RECORD_LEN)     the record; rec_at = align64(copy_at + new_len), the file's end
//
// The record is RECORD_LEN bytes, little-endian:
//   0  "\0bbsREC\n"   8 old_len   16 copy_at   24 new_len   32 copy_sum (FNV-1a of the copy)
//   40 zero           48 rec_sum (FNV-1a of bytes 0..47)    56 "\nCERsbb\0"
//
// The steps, each synced before the next begins:
//   1. write the record (this extends the file; all between old_len and rec_at is a hole)
//   2. write the copy at copy_at
//   3. write the new board at offset 0
//   4. truncate the file to new_len (the record and the copy go)
//
// "The file ends with a valid record" is what every open looks for: its size a multiple of 64,
// both magic strings, the record's own checksum, and fields that give back the record's own
// offset. No board the program writes ends like that (a board is text: no NUL byte), and the
// check costs one fstat for the 63 of 64 boards whose size is not a multiple of 64.
//
// What an open finds and does, holding the exclusive lock (any step may be redone if it is
// killed in turn):
//   - no record: nothing to do.
//   - a valid record, the copy's checksum fails: the writer stopped before the copy was whole,
//     so offset 0 was never touched: truncate to old_len (the old board).
//   - a valid record, the copy whole: copy it to offset 0 unless [0, new_len) already has its
//     checksum (killed after step 3), sync, truncate to new_len, sync (the new board).
//   - a record that is not whole (its slot carries a magic string but fails its checksum, or is
//     all NUL bytes): the writer stopped in step 1, before the record reached the disk, and so
//     before anything else was written. The record does not give old_len, but the file does:
//     everything from the old end to the slot is still a hole, so old_len is just past the last
//     byte that is not NUL. Truncate there (the old board).
//
// Why step 1 cannot be torn by a kill: the record is one pwrite of 64 bytes at a multiple of
// 64, inside one page, and the kernel stops a write for a fatal signal only between pages, so
// a killed writer left all of it or none of it. A power loss can tear it only where a 512-byte
// sector is not written whole, or where a file system shows a grown size without the data
// under it (as zeros); both are the "not whole" case above. Every later step is written only
// once the step before is synced, so what a power loss tears there is a copy that its
// checksum finds (step 2) or a step that the record lets an open redo (3, 4).
constexpr size_t RECORD_LEN = 64;
const char RECORD_HEAD[8] = {'\0', 'b', 'b', 's', 'R', 'E', 'C', '\n'};
const char RECORD_TAIL[8] = {'\n', 'C', 'E', 'R', 's', 'b', 'b', '\0'};

constexpr size_t OLD_BOARD_MAX = 8u << 20; // largest board an in-place rewrite can restore

// The board's old content, for writing back after a failed rewrite in place: the module's own,
// written before it is read.
char old_board[OLD_BOARD_MAX];

struct rewrite_record {
  uint64_t old_len;
  uint64_t copy_at;
  uint64_t new_len;
  uint64_t copy_sum;
};

enum record_state {
  RECORD_NONE,   // the file ends with no record: a board
  RECORD_WHOLE,  // the file ends with a valid record
  RECORD_BROKEN, // the file ends with a record slot that did not reach the disk whole
};

// FNV-1a, 64 bits: enough to tell a whole copy from a torn one (no adversary writes here).
uint64_t checksum(const char *data, size_t len) { return fnv1a(FNV1A_BASIS, data, len); }

uint64_t align64(uint64_t n) { return (n + 63) & ~static_cast<uint64_t>(63); }

void put64(char *at, uint64_t v) {
  for (int k = 0; k < 8; k++) at[k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

uint64_t get64(const char *at) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; k--) v = (v << 8) | static_cast<unsigned char>(at[k]);
  return v;
}

void encode_record(const rewrite_record &r, char *out) {
  memset(out, 0, RECORD_LEN);
  memcpy(out, RECORD_HEAD, sizeof RECORD_HEAD);
  put64(out + 8, r.old_len);
  put64(out + 16, r.copy_at);
  put64(out + 24, r.new_len);
  put64(out + 32, r.copy_sum);
  put64(out + 48, checksum(out, 48));
  memcpy(out + 56, RECORD_TAIL, sizeof RECORD_TAIL);
}

bool read_all(int fd, char *data, size_t len, uint64_t at) {
  return pread_whole(fd, data, len, static_cast<off_t>(at)) == len;
}

// What the end of the open file holds; *size gets the file's size and *r the record, if whole.
record_state find_record(int fd, rewrite_record *r, uint64_t *size) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return RECORD_NONE;
  *size = static_cast<uint64_t>(st.st_size);
  if (*size < RECORD_LEN || *size % RECORD_LEN != 0) return RECORD_NONE;
  char slot[RECORD_LEN];
  if (!read_all(fd, slot, sizeof slot, *size - RECORD_LEN)) return RECORD_NONE;
  const bool head = memcmp(slot, RECORD_HEAD, sizeof RECORD_HEAD) == 0;
  const bool tail = memcmp(slot + 56, RECORD_TAIL, sizeof RECORD_TAIL) == 0;
  if (head && tail && get64(slot + 48) == checksum(slot, 48)) {
    r->old_len = get64(slot + 8);
    r->copy_at = get64(slot + 16);
    r->new_len = get64(slot + 24);
    r->copy_sum = get64(slot + 32);
    const uint64_t longer = r->old_len > r->new_len ? r->old_len : r->new_len;
    if (r->old_len <= OLD_BOARD_MAX && r->new_len <= NEW_BOARD_MAX && r->copy_at == align64(longer) &&
        align64(r->copy_at + r->new_len) == *size - RECORD_LEN)
      return RECORD_WHOLE;
    return RECORD_BROKEN;
  }
  if (head || tail) return RECORD_BROKEN;
  for (const char c : slot)
    if (c != '\0') return RECORD_NONE;
  return RECORD_BROKEN;
}

// The checksum of len bytes of the file from at, read through work (size bytes); false when
// they cannot be read.
bool sum_of(int fd, uint64_t at, uint64_t len, char *work, size_t size, uint64_t *sum) {
  *sum = FNV1A_BASIS;
  while (len > 0) {
    const size_t n = len < size ? static_cast<size_t>(len) : size;
    if (!read_all(fd, work, n, at)) return false;
    *sum = fnv1a(*sum, work, n);
    at += n;
    len -= n;
  }
  return true;
}

bool truncate_synced(int fd, uint64_t len) { return ftruncate(fd, static_cast<off_t>(len)) == 0 && fsync(fd) == 0; }

// The end of the old board under a record slot that did not reach the disk whole: just past
// the last byte before the slot that is not NUL (what lies between is the hole of step 1).
bool end_before_hole(int fd, uint64_t slot_at, char *work, size_t size, uint64_t *end) {
  uint64_t to = slot_at;
  while (to > 0) {
    const size_t n = to < size ? static_cast<size_t>(to) : size;
    if (!read_all(fd, work, n, to - n)) return false;
    for (size_t k = n; k > 0; k--) {
      if (work[k - 1] != '\0') {
        *end = to - n + k;
        return true;
      }
    }
    to -= n;
  }
  *end = 0;
  return true;
}

// Takes back what a failed rewrite in place appended: the board is its old length again.
void undo_append(size_t old_len) {
  const int saved = errno;
  if (!truncate_synced(req.board_fd, old_len)) report("truncate", req.board_at);
  errno = saved;
}

} // namespace

bool holds_rewrite_record(int fd) {
  rewrite_record r{};
  uint64_t size = 0;
  return find_record(fd, &r, &size) != RECORD_NONE;
}

bool finish_rewrite(int fd, char *work, size_t size) {
  rewrite_record r{};
  uint64_t file_size = 0;
  const record_state state = find_record(fd, &r, &file_size);
  if (state == RECORD_NONE) return true;
  if (state == RECORD_BROKEN) {
    uint64_t end = 0;
    return end_before_hole(fd, file_size - RECORD_LEN, work, size, &end) && truncate_synced(fd, end);
  }
  uint64_t sum = 0;
  if (!sum_of(fd, r.copy_at, r.new_len, work, size, &sum)) return false;
  if (sum != r.copy_sum) return truncate_synced(fd, r.old_len); // the copy is torn: the old board
  if (!sum_of(fd, 0, r.new_len, work, size, &sum)) return false;
  if (sum != r.copy_sum) {
    // The copy never overlaps [0, new_len), so it can be moved piece by piece.
    for (uint64_t done = 0; done < r.new_len;) {
      const size_t n = r.new_len - done < size ? static_cast<size_t>(r.new_len - done) : size;
      if (!read_all(fd, work, n, r.copy_at + done) || !pwrite_whole(fd, work, n, static_cast<off_t>(done)))
        return false;
      done += n;
    }
    if (fsync(fd) != 0) return false;
  }
  return truncate_synced(fd, r.new_len);
}

// By the four steps of the recovery record (above). Until step 3 the old board is untouched and
// a failure only takes back what was appended (a full disk, a quota or a file-size limit is met
// there, as the file grows). From step 3 on, a failure writes the old board back from memory;
// where even that fails, the record stays, and the next open finishes the new board from its
// copy.
bool replace_in_place(const struct stat &old, const char *board, size_t len) {
  if (!req.board_writable) {
    errno = EACCES;
    report("open for writing", req.board_at);
    return false;
  }
  const auto old_len = static_cast<size_t>(old.st_size);
  if (old_len > OLD_BOARD_MAX) {
    errno = EFBIG;
    report("keep a copy of", req.board_at);
    return false;
  }
  if (!read_all(req.board_fd, old_board, old_len, 0)) {
    report("read", req.board_at);
    return false;
  }
  rewrite_record r{};
  r.old_len = old_len;
  r.new_len = len;
  r.copy_at = align64(old_len > len ? old_len : len);
  r.copy_sum = checksum(board, len);
  char record[RECORD_LEN];
  encode_record(r, record);
  const auto rec_at = static_cast<off_t>(align64(r.copy_at + len));
  if (!pwrite_whole(req.board_fd, record, sizeof record, rec_at) || fsync(req.board_fd) != 0 ||
      !pwrite_whole(req.board_fd, board, len, static_cast<off_t>(r.copy_at)) || fsync(req.board_fd) != 0) {
    report("rewrite", req.board_at);
    undo_append(old_len);
    return false;
  }
  const bool at_start = pwrite_whole(req.board_fd, board, len, 0) && fsync(req.board_fd) == 0;
  if (at_start) turn_nearly_over(); // the truncate and its sync are left
  if (at_start && truncate_synced(req.board_fd, len)) return true;
  report("rewrite", req.board_at);
  // Put the old board back as it was; the truncate takes the record with it.
  if (!pwrite_whole(req.board_fd, old_board, old_len, 0) || fsync(req.board_fd) != 0 ||
      !truncate_synced(req.board_fd, old_len))
    report("restore", req.board_at);
  return false;
}
