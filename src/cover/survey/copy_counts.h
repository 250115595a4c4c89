// The distinct copies of each placed position not in dispute, a byte each, and a bit per
// position that its copies settled. Most positions have one copy, which the untouched zero of
// its byte says: the memory is zero-filled, in small pages unless many(), written only where a
// position has more than one copy (or none), and cleared by reset() where it was written.
#pragma once

#include <cstdint>
#include <memory>

#include "base/image.h"
#include "base/large_buffer.h"
#include "cover/survey/position_bits.h"

namespace imgrebuild::cover {

class CopyCounts {
 public:
  // A count byte: 0 one copy, n n + 1 copies up to 255, kNoCopy none (placed by a dump file
  // already counted).
  static constexpr std::uint8_t kNoCopy = 0xFF;
  static std::int32_t copies_in(std::uint8_t count) { return count == kNoCopy ? 0 : count + 1; }

  // May throw std::bad_alloc.
  CopyCounts();
  // Most positions will have several copies (several stations): the counts in huge pages.
  void many();
  // Every count one copy again and nothing settled; `touched_end`: no position from there on
  // was settled.
  void reset(std::int64_t touched_end);

  std::int32_t copies(std::int64_t p) const { return copies_in(counts_[p]); }
  std::uint8_t count(std::int64_t p) const { return counts_[p]; }
  // One copy more at p (no copy becomes one, 255 stay); one more at each of first to first +
  // n - 1; no copy at each of first to end - 1.
  void one_more(std::int64_t p) {
    counts_[p] = one_more_than(counts_[p]);
    mark(p, p + 1);
  }
  void one_more_each(std::int64_t first, std::int64_t n);
  void no_copy(std::int64_t first, std::int64_t end);

  // Position p is settled by its copies.
  void settle(std::int64_t p) {
    any_settled_ = true;
    settled_[p >> 6] |= position_bits::bit_of(p);
  }
  // The bits are looked at only where some are set: untouched, they cost no page fault.
  bool settled(std::int64_t p) const {
    return any_settled_ && position_bits::bit(settled_[p >> 6], p);
  }
  bool any_settled(std::int64_t first, std::int64_t end) const;
  // The settled bits, or null while none is set.
  const std::uint64_t* settled_bits() const { return any_settled_ ? settled_ : nullptr; }

 private:
  static std::uint8_t one_more_than(std::uint8_t count) {
    return static_cast<std::uint8_t>(count + (count != 0xFE ? 1 : 0));
  }
  // The counts of positions first to end - 1 were written.
  void mark(std::int64_t first, std::int64_t end) {
    for (std::int64_t block = first >> 12; block <= (end - 1) >> 12; ++block) {
      blocks_[block >> 6] |= std::uint64_t{1} << (block & 63);
    }
  }

  LargeBuffer memory_;
  std::uint8_t* counts_;
  std::uint64_t* settled_;                   // a bit per position
  std::unique_ptr<std::uint64_t[]> blocks_;  // the blocks of 4 KiB of counts written, a bit each
  bool any_settled_ = false;                 // settled_ holds a bit
};

}  // namespace imgrebuild::cover
