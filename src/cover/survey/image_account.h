// The account of the image's bytes: for every position, whether a packet placed it, how many
// distinct copies placed it and with which values, whether the copies left it in conflict or
// settled it, whether a surveyed entry covers it, and who placed it first. Every report of
// imgcover is derived from this one account.
//
// Copies: each placement says whether it counts as a copy (a dump file counts once per byte,
// however often it is named or repeats a packet). Where every copy agrees, a byte keeps only its
// count. The first copy that differs puts the byte in dispute: a side table, taken at the start,
// holds for each byte in dispute its values (kMaxValues of them) and how many distinct copies
// gave each. After the reading, settle() settles each byte in dispute whose copies hold a strict
// majority for one value (unless every dispute is kept as a conflict): the byte is received with
// that value from then on. A dispute past the table's kMaxDisputes bytes is not kept: the byte is
// in conflict and stays so (disputes_lost() counts them); a value past a byte's kMaxValues is
// counted against the majority but can never win it.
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

// Bytes by state, of positions 0 to imagesize - 1; and the positions past the image that some
// entry covers (shown apart, never judged). `settled`: the received bytes whose copies disagreed
// and a strict majority of them settled. The image's pages (of 256 bytes, the last one as far as
// imagesize) likewise, each by the first state of its bytes in the order in conflict, lacked,
// not covered, received; `pages_settled`, the received pages with a settled byte.
struct ByteCounts {
  std::int64_t of[kByteStates] = {};
  std::int64_t past_image_covered = 0;
  std::int64_t settled = 0;
  std::int64_t pages[kByteStates] = {};
  std::int64_t pages_settled = 0;
  std::int64_t page(ByteState s) const { return pages[static_cast<int>(s)]; }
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

  // Most bytes will have several copies (several stations): their counts, otherwise written
  // here and there only, are kept in huge pages. Before the first place().
  void many_copies();

  // Forgets everything, as a new account; clears only the memory that was touched, allocates
  // nothing.
  void reset();

  // Positions first to first + count - 1 (inside the image) are covered by an entry's packets.
  void cover(std::int64_t first, std::int64_t count);
  // A packet placed `count` bytes (1 to 163) from `bytes` at positions first on, inside the
  // image: a position placed before whose value differs is in dispute (in conflict) from now on;
  // the value kept is the last placed (the one output.bin holds) until settle(). Each byte's
  // copies are counted when `supplier.copy`. Allocates nothing.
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

  // Bytes in dispute that the side table keeps, and values kept per byte.
  static constexpr std::int64_t kMaxDisputes = std::int64_t{1} << 18;
  static constexpr int kMaxValues = 4;

  // After the last place(): each byte in dispute whose distinct copies hold a strict majority for
  // one value holds that value and is received (settled) from now on, unless `keep_conflicts`.
  // Returns the bytes settled.
  std::int64_t settle(bool keep_conflicts);
  // Whether the copies settled position `position`; whether any of first to end - 1 is settled.
  bool settled(std::int64_t position) const;
  bool any_settled(std::int64_t first, std::int64_t end) const;
  // The distinct copies that placed a position (saturating at 65535); a position in dispute
  // counts every copy of every value. 0 for one never placed.
  std::int32_t copies(std::int64_t position) const;
  // The values of a position in dispute and the copies of each: at most kMaxValues into `value`
  // and `copies`, returned how many (0 for a position not in dispute, or one the table lost).
  int candidates(std::int64_t position, std::uint8_t* value, std::int32_t* copies) const;
  // The positions in dispute that the table keeps (settled since or not): disputes() of them,
  // the k-th (from 0, in the order they fell into dispute) at disputed_at(k); and those lost.
  std::int64_t disputes() const { return disputes_used_; }
  std::int64_t disputed_at(std::int64_t k) const;
  std::int64_t disputes_lost() const { return disputes_lost_; }
  // Sets the value of a position in conflict to `value` and settles it (a checksum's choice);
  // set_value() only sets it, for a try.
  void settle_to(std::int64_t position, std::uint8_t value);
  void set_value(std::int64_t position, std::uint8_t value) { values_[position] = value; }
  // The values of positions 0 on, as value() gives them where placed.
  const std::uint8_t* values() const { return values_; }

 private:
  void set_placed_run(std::int64_t first, std::int64_t count, const Supplier& supplier);
  void note_first_placement(std::int64_t first, std::int64_t count, const Supplier& supplier);
  void place_in_part(std::int64_t first, std::int64_t count, const std::uint8_t* bytes,
                     const Supplier& supplier);
  struct Dispute;
  // The dispute of position `p`, or null; dispute_slot(): its index slot, empty or its own.
  Dispute* dispute_of(std::int64_t p) const;
  std::int64_t dispute_slot(std::int64_t p) const;
  // Position p, placed with `before` and counted `copies` times, now receives `now`.
  void open_dispute(std::int64_t p, std::uint8_t before, std::int32_t copies, std::uint8_t now,
                    bool copy);
  static void add_to_dispute(Dispute& d, std::uint8_t value, bool copy);
  // The pages of positions 0 to end - 1 by state into `c` (its bytes' settled count set).
  void count_pages(std::int64_t end, ByteCounts& c) const;
  // The counts of positions first to end - 1 were written; no_copy(): they say no copy.
  void mark_counts(std::int64_t first, std::int64_t end);
  void no_copy(std::int64_t first, std::int64_t end);
  void place_again(std::int64_t p, std::uint8_t value, std::uint8_t& count, std::uint8_t now,
                   const Supplier& supplier);

  // Two bits per position, in two words per 64 positions (at 2 w and 2 w + 1): whether a packet
  // placed it, and for a placed position whether it is in conflict, for another whether an
  // entry's packets cover it. Then the values and the first placements, all in one mapping, so
  // that a full-size job touches as few huge pages (each zeroed by the system) as can be.
  LargeBuffer memory_;
  std::uint64_t* words_;
  std::uint8_t* values_;  // the value last placed, where placed
  // Zero-filled, in small pages unless many_copies().
  LargeBuffer sparse_;
  std::uint8_t* counts_;  // the copies of a placed position not in dispute (copies_of() reads)
  std::unique_ptr<std::uint64_t[]> count_blocks_;  // the blocks of counts written, a bit each
  bool any_settled_ = false;                       // settled_ holds a bit
  std::uint64_t* settled_;                         // a bit per position: settled by its copies
  FirstPlacement* first_placements_;
  // The disputes, and their index by position (dispute number + 1, 0 for none), open
  // addressing over kDisputeSlots; zero-filled and touched only where used.
  LargeBuffer dispute_memory_;
  Dispute* disputes_;
  std::int32_t* dispute_index_;
  std::int64_t disputes_used_ = 0;
  std::int64_t disputes_lost_ = 0;
  // The value first placed, written where a position falls into conflict (values_ holds it
  // elsewhere). Apart from the huge pages and never cleared: conflicts are few and scattered,
  // so a job touches a small page here and there.
  std::unique_ptr<std::uint8_t[]> first_values_;
  std::int64_t first_placements_used_ = 0;
  std::int64_t attribution_lost_ = 0;
  std::int64_t touched_end_ = 0;  // no position from here on was marked
};

}  // namespace imgrebuild::cover
