// The board pages kept by a process that serves many requests (pages/page_cache.h).
#include "pages/page_cache.h"

#include <unistd.h>
#include <utility>
#include <vector>

#include "board/boardfile.h"

namespace {

constexpr size_t MAX_KEPT_PAGES = 16; // each holds its board file open

struct page_store {
  size_t bound = 0; // bytes of pages in all; 0 while none are kept
  size_t bytes = 0;
  unsigned long long lookups = 0;
  std::vector<kept_page> pages;
};

page_store kept_pages;

void let_go(size_t i) {
  close(kept_pages.pages[i].fd);
  kept_pages.bytes -= kept_pages.pages[i].bytes.size();
  kept_pages.pages.erase(kept_pages.pages.begin() + static_cast<std::ptrdiff_t>(i));
}

// The index of the page kept for program and path, or the count of pages when there is none.
size_t index_of(const char *program, const char *path) {
  size_t i = 0;
  while (i < kept_pages.pages.size() && (kept_pages.pages[i].path != path || kept_pages.pages[i].program != program))
    i++;
  return i;
}

} // namespace

void page_cache_start(size_t bound_bytes) { kept_pages.bound = bound_bytes; }

bool page_cache_on() { return kept_pages.bound > 0; }

size_t page_cache_held() { return kept_pages.pages.size(); }

const kept_page *page_cache_find(const char *program, const char *path, struct stat *st) {
  const size_t i = index_of(program, path);
  if (i == kept_pages.pages.size()) return nullptr;
  kept_page &page = kept_pages.pages[i];
  if (!board_unchanged(path, page.st)) {
    let_go(i);
    return nullptr;
  }
  page.used = ++kept_pages.lookups;
  *st = page.st;
  return &page;
}

void page_cache_keep(const char *program, const char *path, const struct stat &st, int fd, std::string bytes,
                     const size_t (&hole)[PAGE_HOLES], const char *policy) {
  const size_t old = index_of(program, path);
  if (old < kept_pages.pages.size()) let_go(old);
  if (bytes.size() > kept_pages.bound) {
    close(fd);
    return;
  }
  while (!kept_pages.pages.empty() &&
         (kept_pages.bytes + bytes.size() > kept_pages.bound || kept_pages.pages.size() >= MAX_KEPT_PAGES)) {
    size_t oldest = 0;
    for (size_t i = 1; i < kept_pages.pages.size(); i++)
      if (kept_pages.pages[i].used < kept_pages.pages[oldest].used) oldest = i;
    let_go(oldest);
  }
  kept_page page;
  page.program = program;
  page.path = path;
  page.st = st;
  page.fd = fd;
  page.bytes = std::move(bytes);
  if (policy != nullptr) page.policy = policy;
  for (int h = 0; h < PAGE_HOLES; h++) page.hole[h] = hole[h];
  page.used = ++kept_pages.lookups;
  kept_pages.bytes += page.bytes.size();
  kept_pages.pages.push_back(std::move(page));
}
