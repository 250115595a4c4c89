// Image bytes in the memory's terms: pages of 256 bytes, 1024 to a sector, image position 0 the
// first byte of page 0 of sector SC_S; ranges written "SSC:SP-ESC:EP" as dump file names state
// them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// Pages `first` to `last` of the image, both included, counted from page 0 of sector SC_S.
struct PageRange {
  std::int64_t first;
  std::int64_t last;
  std::int64_t pages() const { return last - first + 1; }
};

// The pages that hold image positions first to end - 1 (first < end).
PageRange pages_of(std::int64_t first, std::int64_t end);

// Writes `range` as "SSC:SP-ESC:EP" in absolute sectors.
void put_page_range(TextOut& out, const PageRange& range, std::int64_t SC_S);

// The longest text of a range: two sectors of 11 characters (a sign and 10 digits), two pages of
// 4 digits, ':', '-' and ':', and a NUL.
inline constexpr std::size_t kPageRangeText = 2 * 11 + 2 * 4 + 3 + 1;

// Formats `range` as put_page_range() writes it into `text`; returns its length.
std::size_t format_page_range(char (&text)[kPageRangeText], const PageRange& range,
                              std::int64_t SC_S);

}  // namespace imgrebuild::cover
