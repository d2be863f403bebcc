/* The floor under a web server: a static CGI program that writes a page of PAGE_BYTES bytes. */
#include <string.h>
#include <unistd.h>

#ifndef PAGE_BYTES
#define PAGE_BYTES 20000
#endif

static char page[PAGE_BYTES];

int main(void) {
  static const char head[] = "Content-type: text/html\n\n";
  memset(page, 'x', sizeof page);
  memcpy(page, head, sizeof head - 1);
  return write(1, page, sizeof page) == (ssize_t)sizeof page ? 0 : 1;
}
