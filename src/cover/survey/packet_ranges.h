// Sets of packet numbers as runs of consecutive numbers: "3,13,15-17,98-99".
#pragma once

#include <cstdint>

#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// Packets `first` to `last`, both included.
struct PacketRange {
  std::int32_t first;
  std::int32_t last;
  std::int32_t packets() const { return last - first + 1; }
};

// Stores the runs of packets k < n whose flag is nonzero in `out`, in ascending order, and
// returns how many there are. `out` needs room for (n + 1) / 2 ranges.
std::int32_t collect_ranges(const std::uint8_t* flags, std::int32_t n, PacketRange* out);

// Writes "3" for a single packet, "15-17" for a run.
void put_range(TextOut& out, const PacketRange& range);

// The number of characters put_range() writes for `range`.
int range_chars(const PacketRange& range);

}  // namespace imgrebuild::cover
