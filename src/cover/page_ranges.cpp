/*
 * Converts byte positions to inclusive page numbers and prints those as absolute sectors and
 * pages.
 */
#include "cover/page_ranges.h"

#include "entry/entry.h"

namespace imgrebuild::cover {

PageRange pages_of(std::int64_t first, std::int64_t end) {
  // end is exclusive: 255 to 257 gives pages 0-1, 255 to 256 page 0.
  return {first / kPageBytes, (end - 1) / kPageBytes};
}

void put_page_range(TextOut& out, const PageRange& range, std::int64_t SC_S) {
  const long long SSC = SC_S + range.first / kSectorPages;
  const long long SP = range.first % kSectorPages;
  const long long ESC = SC_S + range.last / kSectorPages;
  const long long EP = range.last % kSectorPages;
  out.say("%lld:%lld-%lld:%lld", SSC, SP, ESC, EP);
}

}  // namespace imgrebuild::cover
