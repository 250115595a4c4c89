// Image bytes in the memory's terms: pages of 256 bytes, 1024 to a sector, image position 0 the
// first byte of page 0 of sector SC_S; ranges written "SSC:SP-ESC:EP" as dump file names state
// them.
#pragma once

#include <cstdint>

#include "cover/text_out.h"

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

}  // namespace imgrebuild::cover
