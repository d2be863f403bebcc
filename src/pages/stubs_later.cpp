// Modes that are still being built answer with the version banner.
#include "pages/pages.h"
#include "request/fragments.h"

void post_page() { version_banner(); }
void admin_page() { version_banner(); }
