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

#include "base/image.h"
#include "base/large_buffer.h"
#include "cover/survey/byte_states.h"
#include "cover/survey/copy_counts.h"
#include "cover/survey/disputes.h"
#include "cover/survey/first_placements.h"

namespace imgrebuild::cover {

class ImageAccount {
 public:
  // How many first placements are kept (FirstPlacements); beyond it the positions are still
  // placed and judged, only who placed them first is lost (attribution_lost() counts them).
  static constexpr std::int64_t kMaxFirstPlacements = FirstPlacements::kMax;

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
  // `agreeing`: the caller knows that every position is received with `bytes` as its value
  // (values_are() said so, and nothing was placed since), so that the placement is one more
  // agreeing copy of each byte and none is looked at again.
  void place(std::int64_t first, std::int64_t count, const std::uint8_t* bytes,
             const Supplier& supplier, bool agreeing = false);
  // After the last place(): orders the first placements by position, for first_placements().
  void finish_placing();

  ByteState state(std::int64_t position) const { return states_.state(position); }
  // The first position after `position` (and at most `end`) whose state differs from that of
  // `position`.
  std::int64_t end_of_run(std::int64_t position, std::int64_t end) const {
    return states_.end_of_run(position, end);
  }
  // Whether any of positions first to end - 1 is in state `s` (an empty span: false).
  bool any(ByteState s, std::int64_t first, std::int64_t end) const {
    return states_.any(s, first, end);
  }
  // Which states positions first to end - 1 hold: bit 1 << s for each state s held (an empty
  // span: 0). One look at the span's words for all four, as judging a packet wants.
  unsigned states_in(std::int64_t first, std::int64_t end) const {
    return states_.states_in(first, end);
  }
  static constexpr unsigned bit_of(ByteState s) { return ByteStates::bit_of(s); }
  // The first of positions `from` to end - 1 that is lacked or in conflict, or `end` when none
  // is: a scan of the second bits alone, as judging a stretch's packets wants before it looks
  // closer at the few that hold such a position.
  std::int64_t next_lacked_or_conflict(std::int64_t from, std::int64_t end) const {
    return states_.next_lacked_or_conflict(from, end);
  }
  // The value last placed at a placed position.
  std::uint8_t value(std::int64_t position) const { return values_[position]; }
  // The value first placed at a placed position: the one every placement had before the first
  // that differed.
  std::uint8_t first_value(std::int64_t position) const;
  // Whether positions first to first + count - 1 are all placed and `bytes` are their first
  // values (placed or not, first values are what several stations' copies are compared with).
  bool first_values_are(std::int64_t first, std::int64_t count, const std::uint8_t* bytes) const;
  // Whether positions first to first + count - 1 are all received (none in conflict) and their
  // values are `bytes`.
  bool values_are(std::int64_t first, std::int64_t count, const std::uint8_t* bytes) const;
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
                                         std::int64_t& n) const {
    return firsts_.in(first, end, n);
  }
  // Positions whose first placement did not fit the table.
  std::int64_t attribution_lost() const { return firsts_.lost(); }

  // Bytes in dispute that the side table keeps, and values kept per byte.
  static constexpr std::int64_t kMaxDisputes = Disputes::kMax;
  static constexpr int kMaxValues = Disputes::kMaxValues;

  // After the last place(): each byte in dispute whose distinct copies hold a strict majority for
  // one value holds that value and is received (settled) from now on, unless `keep_conflicts`.
  // Returns the bytes settled.
  std::int64_t settle(bool keep_conflicts);
  // Whether the copies settled position `position`; whether any of first to end - 1 is settled.
  bool settled(std::int64_t position) const { return counts_.settled(position); }
  bool any_settled(std::int64_t first, std::int64_t end) const {
    return counts_.any_settled(first, end);
  }
  // The distinct copies that placed a position (saturating at 65535); a position in dispute
  // counts every copy of every value. 0 for one never placed.
  std::int32_t copies(std::int64_t position) const;
  // The values of a position in dispute and the copies of each: at most kMaxValues into `value`
  // and `copies`, returned how many (0 for a position not in dispute, or one the table lost).
  int candidates(std::int64_t position, std::uint8_t* value, std::int32_t* copies) const;
  // The positions in dispute that the table keeps (settled since or not): disputes() of them,
  // the k-th (from 0, in the order they fell into dispute) at disputed_at(k); and those lost.
  std::int64_t disputes() const { return disputes_.used(); }
  std::int64_t disputed_at(std::int64_t k) const { return disputes_.at(k).position; }
  std::int64_t disputes_lost() const { return disputes_.lost(); }
  // Sets the value of a position in conflict to `value` and settles it (a checksum's choice);
  // set_value() only sets it, for a try.
  void settle_to(std::int64_t position, std::uint8_t value);
  void set_value(std::int64_t position, std::uint8_t value) { values_[position] = value; }
  // The values of positions 0 on, as value() gives them where placed.
  const std::uint8_t* values() const { return values_; }

 private:
  void place_in_part(std::int64_t first, std::int64_t count, const std::uint8_t* bytes,
                     const Supplier& supplier);
  // Position p, placed before with `value`, receives `now` from `supplier`.
  void place_again(std::int64_t p, std::uint8_t value, std::uint8_t now, const Supplier& supplier);
  // Newly placed: received, whatever covered them; `supplier` placed them first.
  void set_placed_run(std::int64_t first, std::int64_t end, const Supplier& supplier);

  // The states, the values and the first placements, all in one mapping, so that a full-size
  // job touches as few huge pages (each zeroed by the system) as can be.
  LargeBuffer memory_;
  ByteStates states_;
  std::uint8_t* values_;  // the value last placed, where placed
  FirstPlacements firsts_;
  CopyCounts counts_;
  Disputes disputes_;
};

}  // namespace imgrebuild::cover
