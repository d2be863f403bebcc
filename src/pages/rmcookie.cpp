// The cookie removal page.
#include "base/response.h"
#include "base/state.h"
#include "base/texts.h"
#include "board/origin.h"
#include "pages/pages.h"

void rmcookie_page() {
  // The cookie has the one name wherever it is set and read back, so that is the name whose
  // empty, long-expired value makes the browser drop it.
  response_set_cookie(BBS_NAME "=; expires=WED, 10-MAR-1999 03:00:00 GMT; path=/;", request_https());
  notice_page("7FFF7F", T_COOKIE_GONE, true);
}
