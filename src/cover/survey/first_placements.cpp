/*
 * Sorts the noted runs by position, then finds those that reach into a range by a binary search
 * for the first and a walk to the last.
 */
#include "cover/survey/first_placements.h"

#include <algorithm>

namespace imgrebuild::cover {

void FirstPlacements::finish() {
  std::sort(table_, table_ + used_,
            [](const FirstPlacement& a, const FirstPlacement& b) { return a.first < b.first; });
}

const FirstPlacement* FirstPlacements::in(std::int64_t first, std::int64_t end,
                                          std::int64_t& n) const {
  const FirstPlacement* const begin = table_;
  const FirstPlacement* const stop = begin + used_;
  // Disjoint and in order of position: their ends are in order too.
  const FirstPlacement* const from =
      std::partition_point(begin, stop, [&](const FirstPlacement& f) { return f.end() <= first; });
  // With runs at 0-9, 10-19 and 30-39, positions 5 to 29 give the first two.
  const FirstPlacement* to = from;
  while (to != stop && to->first < end) ++to;
  n = to - from;
  return from;
}

}  // namespace imgrebuild::cover
