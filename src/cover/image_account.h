// The account of the image's bytes: for every position, whether a packet placed it, whether two
// placements of it disagreed, whether a surveyed entry covers it, and who placed it first. Every
// report of imgcover is derived from this one account.
#pragma once

#include <cstdint>
#include <memory>

#include "base/image.h"
#include "base/large_buffer.h"

namespace imgrebuild::cover {

// What the account says of one image position. The order is that of precedence: a position in
// conflict was placed too, a placed one may be covered too.
enum class ByteState : std::uint8_t {
  kReceived,   // placed by a packet, every placement with the same value
  kConflict,   // placed more than once, with different values
  kLacked,     // covered by an entry's packets, placed by none
  kUncovered,  // covered by no surveyed entry
};
inline constexpr int kByteStates = 4;

// Who placed a run of positions first: the entry (its index in the job file), the stretch it
// belongs to (an index of the survey's stretch table, -1 when the table had no room for it),
// whether it is the first entry of that stretch, and whether the positions lie past the entry's
// pages (the byte at `limit` that its last packet reaches, the first of the next page).
struct Supplier {
  std::int32_t entry;
  std::int32_t stretch;
  bool first_pass;
  bool past_pages;
};

// Positions first to first + count - 1 were placed first by `supplier`.
struct FirstPlacement {
  std::int64_t first;
  std::int64_t count;
  Supplier supplier;
  std::int64_t end() const { return first + count; }
};

// Bytes by state, of positions 0 to imagesize - 1; and the positions past the image that some
// entry covers (shown apart, never judged).
struct ByteCounts {
  std::int64_t of[kByteStates] = {};
  std::int64_t past_image_covered = 0;
  std::int64_t operator[](ByteState s) const { return of[static_cast<int>(s)]; }
};

class ImageAccount {
 public:
  // How many first placements are kept (runs of positions placed first by one entry, runs next
  // to each other of one entry joined). A stretch's first dump file makes one run per part
  // between lost packets, each later pass at most one per lost packet it brings, and the byte
  // past a stretch's pages one more: at most one run per packet and two per stretch, for a full
  // image (147,240 packets, at most 93,747 stretches) in stretches that do not overlap fewer
  // than 400,000 however many passes. Beyond it the positions are still
  // placed and judged; only who placed them first is lost (attribution_lost() counts them).
  static constexpr std::int64_t kMaxFirstPlacements = std::int64_t{1} << 19;

  // Room for every position of the image (kImageBytes), all uncovered, and for the value of
  // each; may throw std::bad_alloc. The memory is taken at once but only touched where
  // positions are placed, covered or read.
  ImageAccount();
  ImageAccount(const ImageAccount&) = delete;
  ImageAccount& operator=(const ImageAccount&) = delete;

  // Forgets everything, as a new account; clears only the memory that was touched, allocates
  // nothing.
  void reset();

  // Positions first to first + count - 1 (inside the image) are covered by an entry's packets.
  void cover(std::int64_t first, std::int64_t count);
  // A packet placed `count` bytes (1 to 163) from `bytes` at positions first on, inside the
  // image: a position placed before whose value differs is in conflict from now on; the value
  // kept is the last placed (the one output.bin holds). Allocates nothing.
  void place(std::int64_t first, std::int64_t count, const std::uint8_t* bytes,
             const Supplier& supplier);
  // After the last place(): orders the first placements by position, for first_placements().
  void finish_placing();

  ByteState state(std::int64_t position) const;
  // The first position after `position` (and at most `end`) whose state differs from that of
  // `position`.
  std::int64_t end_of_run(std::int64_t position, std::int64_t end) const;
  // Whether any of positions first to end - 1 is in state `s` (an empty span: false).
  bool any(ByteState s, std::int64_t first, std::int64_t end) const;
  // Which states positions first to end - 1 hold: bit 1 << s for each state s held (an empty
  // span: 0). One look at the span's words for all four, as judging a packet wants.
  unsigned states_in(std::int64_t first, std::int64_t end) const;
  static constexpr unsigned bit_of(ByteState s) { return 1u << static_cast<int>(s); }
  // The first of positions `from` to end - 1 that is lacked or in conflict, or `end` when none
  // is: a scan of the second bits alone, as judging a stretch's packets wants before it looks
  // closer at the few that hold such a position.
  std::int64_t next_lacked_or_conflict(std::int64_t from, std::int64_t end) const;
  // The value last placed at a placed position.
  std::uint8_t value(std::int64_t position) const { return values_[position]; }
  // The value first placed at a placed position: the one every placement had before the first
  // that differed.
  std::uint8_t first_value(std::int64_t position) const;
  // Whether positions first to first + count - 1 are all placed and `bytes` are their first
  // values (placed or not, first values are what several stations' copies are compared with).
  bool first_values_are(std::int64_t first, std::int64_t count, const std::uint8_t* bytes) const;
  // Whether placing `bytes` there now would agree with every placement before: none of the
  // positions in conflict, each placed one holding the same value.
  bool placing_agrees(std::int64_t first, std::int64_t count, const std::uint8_t* bytes) const;
  // The first values of positions first to first + count - 1 (all placed) into `out`.
  void copy_first_values(std::int64_t first, std::int64_t count, std::uint8_t* out) const;

  // Bytes by state of positions 0 to imagesize - 1, and the covered ones from imagesize on.
  ByteCounts count(std::int64_t imagesize) const;

  // After finish_placing(): the first placements that reach into positions first to end - 1, in
  // order of position, `n` of them (they never overlap).
  const FirstPlacement* first_placements(std::int64_t first, std::int64_t end,
                                         std::int64_t& n) const;
  // Positions whose first placement did not fit the table.
  std::int64_t attribution_lost() const { return attribution_lost_; }

  // For several stations' copies (stations.h). Positions first to first + count - 1, placed
  // before, hold `bytes` from now on and are in conflict no longer: the vote settled them.
  void settle(std::int64_t first, std::int64_t count, const std::uint8_t* bytes);

 private:
  void set_placed_run(std::int64_t first, std::int64_t count, const Supplier& supplier);
  void note_first_placement(std::int64_t first, std::int64_t count, const Supplier& supplier);
  void place_in_part(std::int64_t first, std::int64_t count, const std::uint8_t* bytes,
                     const Supplier& supplier);

  // Two bits per position, in two words per 64 positions (at 2 w and 2 w + 1): whether a packet
  // placed it, and for a placed position whether it is in conflict, for another whether an
  // entry's packets cover it. Then the values and the first placements, all in one mapping, so
  // that a full-size job touches as few huge pages (each zeroed by the system) as can be.
  LargeBuffer memory_;
  std::uint64_t* words_;
  std::uint8_t* values_;  // the value last placed, where placed
  FirstPlacement* first_placements_;
  // The value first placed, written where a position falls into conflict (values_ holds it
  // elsewhere). Apart from the huge pages and never cleared: conflicts are few and scattered,
  // so a job touches a small page here and there.
  std::unique_ptr<std::uint8_t[]> first_values_;
  std::int64_t first_placements_used_ = 0;
  std::int64_t attribution_lost_ = 0;
  std::int64_t touched_end_ = 0;  // no position from here on was marked
};

}  // namespace imgrebuild::cover
