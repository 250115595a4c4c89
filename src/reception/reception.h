// Reception maps: which packets of an entry count as received, and how entries add up.
#pragma once

#include <cstdint>

#include "entry/entry.h"

namespace imgrebuild {

// Consecutive entries of the same range (equal SSC, SP, ESC and EP) add up: the later one counts
// a packet as received when it arrived in its own dump file or counted as received for the entry
// before. The maps drive only the reports, never the image.
//
// One entry goes through start_entry(), packet_accepted() for each packet line of its dump file,
// then entry_finished(); result() is its map from then until the next start_entry(). No call
// allocates.
class Reception {
 public:
  // Clears the received flags in `judge` of packets 0 to mcomsize - 1.
  // Requires 1 <= mcomsize <= kMaxPackets.
  void start_entry(std::int32_t mcomsize);

  // A packet line of the current entry carried packet number `PN`. Requires 0 <= PN < mcomsize.
  void packet_accepted(std::int32_t PN) { judge_[PN] = 1; }
  // The flags that packet_accepted() sets, by packet number, for a reader that sets element PN
  // to 1 itself.
  std::int32_t* received() { return judge_; }

  // The entry's dump file has been read as far as it goes: merges with the entry finished just
  // before when that one has the same range, and carries the map on to the next entry.
  void entry_finished(const Entry& entry);

  // After entry_finished(): element k (k < mcomsize()) is 1 when packet k counts as received,
  // else 0.
  const std::int32_t* result() const { return judgeo_; }
  std::int32_t mcomsize() const { return mcomsize_; }
  // After entry_finished(): the entry was merged with the one before.
  bool merged() const { return merged_; }

 private:
  std::int32_t mcomsize_ = 0;
  bool merged_ = false;
  bool has_previous_ = false;
  EntryRange previous_{};                 // of the entry finished last
  std::int32_t judge_[kMaxPackets] = {};  // packets the current entry's dump file carried
  // The map of the last finished entry, which is also what a merged entry adds to: element k is
  // the flag that the most recent entry with more than k packets had for packet k.
  std::int32_t judgeo_[kMaxPackets] = {};
};

}  // namespace imgrebuild
