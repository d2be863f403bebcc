/* The floor for a safe rewrite: read the board file, write a new file of the same size beside it,
   sync it and rename it over the board. Built with -DDIRSYNC it also syncs the directory after the
   rename, which is what makes the rename itself survive a crash. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static char buf[400000];

int main(int argc, char **argv) {
  const char *board = argc > 1 ? argv[1] : "board.ini";
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.tmp", board);
  int fd = open(board, O_RDONLY);
  if (fd < 0) return 1;
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n < 0) return 1;
  int out = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return 1;
  if (write(out, buf, (size_t)n) != n || fsync(out) != 0 || close(out) != 0) return 1;
  if (rename(tmp, board) != 0) return 1;
#ifdef DIRSYNC
  int dir = open(".", O_RDONLY | O_DIRECTORY);
  if (dir < 0 || fsync(dir) != 0) return 1;
  close(dir);
#endif
  return 0;
}
