// What one survey holds at the most: the job directories of one run, the stretches of its table.
#pragma once

#include <cstdint>

namespace imgrebuild::cover {

// Job directories one run takes, one a station.
inline constexpr std::int32_t kMaxStations = 64;

// Stretches the table holds: far more than a job of 24 MB in stretches that do not overlap
// (93,747 pages) makes of ranges of several pages. An entry of a further range is still placed
// and covers its bytes in the account, so the verdict stands; it is only not filed under a
// stretch (Totals::entries_left_out counts it).
inline constexpr std::int32_t kMaxStretches = 65536;

}  // namespace imgrebuild::cover
