// Who placed each run of image positions first: a table of runs, placed first by one entry,
// runs next to each other of one entry joined, in memory that the account gives.
#pragma once

#include <cstdint>

namespace imgrebuild::cover {

// Who placed a run of positions first: the entry (its index in the job file), the stretch it
// belongs to (an index of the survey's stretch table, -1 when the table had no room for it),
// whether it is the first entry of that stretch, and whether the positions lie past the entry's
// pages (the byte at `limit` that its last packet reaches, the first of the next page). `copy`:
// whether the placement counts as a copy of its bytes (false for a dump file already counted);
// `repeat`: it is a packet that its dump file holds again, a copy only where it differs from
// the value last placed (the file's own earlier copy of it).
struct Supplier {
  std::int32_t entry;
  std::int32_t stretch;
  bool first_pass;
  bool past_pages;
  bool copy = true;
  bool repeat = false;
};

// Positions first to first + count - 1 were placed first by `supplier`.
struct FirstPlacement {
  std::int64_t first;
  std::int64_t count;
  Supplier supplier;
  std::int64_t end() const { return first + count; }
};

class FirstPlacements {
 public:
  // A stretch's first dump file makes one run per part between lost packets, each later pass
  // at most one per lost packet it brings, and the byte past a stretch's pages one more: at
  // most one run per packet and two per stretch, for a full image (147,240 packets, at most
  // 93,747 stretches) in stretches that do not overlap fewer than 400,000 however many passes.
  // Beyond it only who placed the positions first is lost (lost() counts them).
  static constexpr std::int64_t kMax = std::int64_t{1} << 19;
  static constexpr std::size_t kBytes = static_cast<std::size_t>(kMax) * sizeof(FirstPlacement);

  // `table`: room for kMax, kept by the caller.
  explicit FirstPlacements(FirstPlacement* table) : table_(table) {}
  void reset() {
    used_ = 0;
    lost_ = 0;
  }

  // Positions first to first + count - 1, placed for the first time, by `s`.
  void note(std::int64_t first, std::int64_t count, const Supplier& s) {
    if (used_ > 0) {
      FirstPlacement& last = table_[used_ - 1];
      if (last.end() == first && last.supplier.entry == s.entry &&
          last.supplier.past_pages == s.past_pages) {
        last.count += count;
        return;
      }
    }
    if (used_ == kMax) {
      lost_ += count;
      return;
    }
    table_[used_++] = {first, count, s};
  }
  // After the last note(): orders the runs by position.
  void finish();
  // After finish(): the runs that reach into positions first to end - 1, in order of position,
  // `n` of them (they never overlap).
  const FirstPlacement* in(std::int64_t first, std::int64_t end, std::int64_t& n) const;
  std::int64_t lost() const { return lost_; }

 private:
  FirstPlacement* table_;
  std::int64_t used_ = 0;
  std::int64_t lost_ = 0;
};

}  // namespace imgrebuild::cover
