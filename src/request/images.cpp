// Serving the built-in pictures.
#include "request/images.h"

#include <cstdio>
#include <cstring>

#include "request/request.h"

void image_page() {
  struct picture {
    const char *name;
    const unsigned char *data;
    size_t len;
  };
  const picture pictures[] = {
      {"bg.gif", bg, bg_len},
      {"side.gif", side, side_len},
      {"pokko.gif", pokko, pokko_len},
      {"numberbg.gif", numberbg, numberbg_len},
  };
  fputs("Content-type: image/gif\n\n", stdout);
  const char *word = cgi_argc > 1 ? cgi_argv[1] : "";
  for (const picture &p : pictures) {
    if (strcmp(word, p.name) == 0) {
      fwrite(p.data, 1, p.len, stdout);
      return;
    }
  }
}
