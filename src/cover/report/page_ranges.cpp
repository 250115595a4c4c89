/*
 * Converts image byte positions to page numbers and page numbers to request text; the stream form
 * writes what the buffer form formats, so both agree.
 */
#include "cover/report/page_ranges.h"

#include <string_view>

#include "entry/entry.h"
#include "entry/entry_range.h"

namespace imgrebuild::cover {

PageRange pages_of(std::int64_t first, std::int64_t end) {
  // `end` is exclusive, hence the - 1: first 0 and end 512 give pages 0 to 1, not 2.
  return {first / kPageBytes, (end - 1) / kPageBytes};
}

void put_page_range(TextOut& out, const PageRange& range, std::int64_t SC_S) {
  char text[kPageRangeText];
  out.put(std::string_view(text, format_page_range(text, range, SC_S)));
}

std::size_t format_page_range(char (&text)[kPageRangeText], const PageRange& range,
                              std::int64_t SC_S) {
  return write_range_text(text, sizeof text, SC_S + range.first / kSectorPages,
                          range.first % kSectorPages, SC_S + range.last / kSectorPages,
                          range.last % kSectorPages);
}

}  // namespace imgrebuild::cover
