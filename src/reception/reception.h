// Reception maps and the loss report: which packets of an entry count as received.
#pragma once

#include <cstdint>

#include "entry/entry.h"
#include "base/console.h"

namespace imgrebuild {

// Consecutive entries of the same range (equal SSC, SP, ESC and EP) add up: the later one's
// report counts a packet as received when it arrived in its own dump file or counted as
// received in the report before. The maps drive only the report, never the image.
class Reception {
 public:
  // Start of every entry: the entry's lacked-packet count starts at 0.
  void start_entry() { loss_num_ = 0; }

  // A packet line of the current entry carried packet number `PN` (0 <= PN < mcomsize).
  void packet_accepted(std::int32_t PN) { result_[PN] = 1; }

  // The entry's dump file has been read: merges with the entry before when it has the same
  // range, carries the map on to the next entry and prints the loss report. `judge` holds the
  // entry's received flags below `mcomsize` (1 <= mcomsize <= kMaxPackets).
  void entry_finished(const Entry& entry, std::int64_t mcomsize, const std::int32_t* judge,
                      Console& console);

 private:
  std::int32_t result_[kMaxPackets] = {};  // the current entry's map, empty at its start
  std::int32_t judgeo_[kMaxPackets] = {};  // the last report's map, carried to the next entry
  bool has_previous_ = false;
  std::int32_t previous_[4] = {};  // SSC, SP, ESC, EP of the entry before
  std::int32_t loss_num_ = 0;
};

}  // namespace imgrebuild
