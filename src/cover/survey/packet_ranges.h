// Sets of packet numbers as runs of consecutive numbers: "3,13,15-17,98-99".
#pragma once

#include <cstdint>

#include "cover/survey/span.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// Packets `first` to `last`, both included.
struct PacketRange {
  std::int32_t first;
  std::int32_t last;
  std::int32_t packets() const { return last - first + 1; }
};

// Packets as runs of consecutive numbers, ascending, and how many packets they hold.
struct PacketSet {
  Span<PacketRange> ranges;
  std::int32_t packets = 0;
};

// Runs of packets added one at a time in ascending order, kept in room the caller holds: room
// for (n + 1) / 2 runs of packets below n.
class PacketRuns {
 public:
  explicit PacketRuns(PacketRange* room) : room_(room) {}
  void add(std::int32_t packet) {
    if (runs_ > 0 && room_[runs_ - 1].last + 1 == packet) {
      ++room_[runs_ - 1].last;
    } else {
      room_[runs_++] = {packet, packet};
    }
    ++packets_;
  }
  PacketSet set() const { return {{room_, runs_}, packets_}; }

 private:
  PacketRange* room_;
  std::int32_t runs_ = 0;
  std::int32_t packets_ = 0;
};

// Stores the runs of packets k < n whose flag is nonzero in `out`, in ascending order, and
// returns how many there are. `out` needs room for (n + 1) / 2 ranges.
std::int32_t collect_ranges(const std::uint8_t* flags, std::int32_t n, PacketRange* out);

// Writes "3" for a single packet, "15-17" for a run.
void put_range(TextOut& out, const PacketRange& range);

// The number of characters put_range() writes for `range`.
int range_chars(const PacketRange& range);

}  // namespace imgrebuild::cover
