/* The floor for a page: start a process, read the board file with one read, write it out. */
#include <fcntl.h>
#include <unistd.h>

static char buf[400000];

int main(int argc, char **argv) {
  int fd = open(argc > 1 ? argv[1] : "board.ini", O_RDONLY);
  if (fd < 0) return 1;
  ssize_t n = read(fd, buf, sizeof buf);
  if (n < 0) return 1;
  close(fd);
  return write(1, buf, (size_t)n) == n ? 0 : 1;
}
