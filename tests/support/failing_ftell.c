/* A stream position that cannot be told: preloaded (LD_PRELOAD) into the dynamically linked
 * bbs.cgi, ftell() answers its first call in the process and fails every later one with EIO, as a
 * stream of a failing file system would. Nothing else is touched. */
#include <errno.h>
#include <stdio.h>

static int calls;

long ftell(FILE *stream) {
  if (calls++ > 0) {
    errno = EIO;
    return -1;
  }
  return (long)ftello(stream);
}
