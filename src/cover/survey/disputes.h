// The bytes in dispute: a side table, taken at the start, holding for each position whose
// copies differ its values (kMaxValues of them) and how many distinct copies gave each, with an
// index by position (open addressing). Apart from them, the value first placed at each position
// that fell into dispute, the table's room or not. Zero-filled and touched only where used.
#pragma once

#include <cstdint>
#include <memory>

#include "base/large_buffer.h"

namespace imgrebuild::cover {

class Disputes {
 public:
  static constexpr std::int64_t kMax = std::int64_t{1} << 18;
  static constexpr int kMaxValues = 4;

  // A byte in dispute: its values, the distinct copies of each (saturating), and the copies of
  // values past the kept ones.
  struct Dispute {
    std::int64_t position;
    std::uint16_t copies[kMaxValues];
    std::uint16_t others;
    std::uint8_t value[kMaxValues];
    std::uint8_t n;
    std::int64_t total() const {
      std::int64_t t = others;
      for (int k = 0; k < n; ++k) t += copies[k];
      return t;
    }
    // The value that a strict majority of the copies gave, or -1.
    int majority() const;
  };

  // May throw std::bad_alloc.
  Disputes();
  // Forgets every dispute; clears only the index slots that were used.
  void reset();

  // The value a position holds and the distinct copies that gave it.
  struct Held {
    std::uint8_t value;
    std::int32_t copies;
  };
  // Position p, holding `before`, now receives `now` (a copy, or not): a dispute begun, or one
  // more lost when the table is full.
  void open(std::int64_t p, Held before, std::uint8_t now, bool copy);
  // One more placement of `value` at the byte of `d` (a copy, or not).
  static void add(Dispute& d, std::uint8_t value, bool copy);
  // The dispute of position p, or null (never in dispute, or lost).
  Dispute* find(std::int64_t p) const;
  // The value first placed at a position that fell into dispute.
  std::uint8_t first_value(std::int64_t p) const { return first_values_[p]; }

  // The disputes kept, the k-th (from 0, in the order they were opened) at(k); and those lost.
  std::int64_t used() const { return used_; }
  const Dispute& at(std::int64_t k) const { return disputes_[k]; }
  std::int64_t lost() const { return lost_; }

 private:
  // The index slot of position p: empty, or its own.
  std::int64_t slot(std::int64_t p) const;

  LargeBuffer memory_;
  Dispute* disputes_;
  std::int32_t* index_;  // dispute number + 1, 0 for none
  std::int64_t used_ = 0;
  std::int64_t lost_ = 0;
  // Apart from the huge pages and never cleared: disputes are few and scattered, so a job
  // touches a small page here and there.
  std::unique_ptr<std::uint8_t[]> first_values_;
};

}  // namespace imgrebuild::cover
