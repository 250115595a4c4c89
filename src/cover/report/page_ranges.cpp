#include "cover/report/page_ranges.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "entry/entry.h"

namespace imgrebuild::cover {

PageRange pages_of(std::int64_t first, std::int64_t end) {
  return {first / kPageBytes, (end - 1) / kPageBytes};
}

void put_page_range(TextOut& out, const PageRange& range, std::int64_t SC_S) {
  char text[kPageRangeText];
  out.put(std::string_view(text, format_page_range(text, range, SC_S)));
}

std::size_t format_page_range(char (&text)[kPageRangeText], const PageRange& range,
                              std::int64_t SC_S) {
  const long long SSC = SC_S + range.first / kSectorPages;
  const long long SP = range.first % kSectorPages;
  const long long ESC = SC_S + range.last / kSectorPages;
  const long long EP = range.last % kSectorPages;
  const int n = std::snprintf(text, sizeof text, "%lld:%lld-%lld:%lld", SSC, SP, ESC, EP);
  return n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof text - 1);
}

}  // namespace imgrebuild::cover
