/*
 * Keeps for each image position its state, the value last placed, its number of copies and who
 * placed it first. place() sends wholly new packets down a short path and others through
 * place_in_part(), where a differing byte opens a dispute. Two bits give the state: the second
 * means covered while a position is not placed, and in dispute once it is. After the last
 * placement, finish_placing() orders the first placements and settle() gives disputed positions
 * their majority value; the counting and comparing methods read the result.
 */
#include "cover/survey/image_account.h"

#include <algorithm>
#include <cstring>

#include "entry/entry.h"

namespace imgrebuild::cover {
namespace {

using position_bits::bit;
using position_bits::SpanWords;

constexpr std::size_t kValuesAt = ByteStates::kBytes;
// Rounded up to a multiple of 64, so that the table of runs starts on such a boundary within the
// memory: an offset of 100 would become 128.
constexpr std::size_t kPlacementsAt = (kValuesAt + kImageBytes + 63) / 64 * 64;
constexpr std::size_t kMemoryBytes = kPlacementsAt + FirstPlacements::kBytes;

}  // namespace

ImageAccount::ImageAccount()
    : memory_(kMemoryBytes),
      states_(reinterpret_cast<std::uint64_t*>(memory_.get())),
      values_(memory_.get() + kValuesAt),
      firsts_(reinterpret_cast<FirstPlacement*>(memory_.get() + kPlacementsAt)) {}

void ImageAccount::many_copies() { counts_.many(); }

void ImageAccount::reset() {
  // The values need no clearing: only placed positions are read.
  counts_.reset(states_.touched_end());
  // Only after the counts were cleared, which needs the touched end that the states hold.
  states_.reset();
  disputes_.reset();
  firsts_.reset();
}

void ImageAccount::cover(std::int64_t first, std::int64_t count) {
  if (count > 0) states_.cover(first, count);
}

// For positions not placed before. Where the supplier is no copy, the count becomes kNoCopy, from
// which a later true copy wraps round to 0, meaning one copy.
void ImageAccount::set_placed_run(std::int64_t first, std::int64_t end, const Supplier& s) {
  states_.set_placed(first, end);
  firsts_.note(first, end - first, s);
  if (!s.copy) counts_.no_copy(first, end);
}

// With `agreeing`, the caller vouches that every position is already placed, undisputed and holds
// these bytes: nothing is compared or stored, only the copies are counted.
void ImageAccount::place(std::int64_t first, std::int64_t count, const std::uint8_t* bytes,
                         const Supplier& supplier, bool agreeing) {
  const std::int64_t end = first + count;
  states_.touch(end);
  if (agreeing) {
    if (supplier.copy && !supplier.repeat) counts_.one_more_each(first, count);
    return;
  }
  const SpanWords span(first, end);
  std::uint64_t placed_before = 0;
  for (std::int64_t w = span.w0; w <= span.w1; ++w) {
    placed_before |= states_.placed_word(w) & span.mask(w);
  }
  if (placed_before != 0) {
    place_in_part(first, count, bytes, supplier);
    return;
  }
  // The common case, the packet's bytes new: copied, and marked placed in the words just read;
  // their counts say one copy untouched.
  if (count == kPayloadBytes) {
    std::memcpy(values_ + first, bytes, kPayloadBytes);
  } else {
    std::memcpy(values_ + first, bytes, static_cast<std::size_t>(count));
  }
  if (!supplier.copy) counts_.no_copy(first, end);
  for (std::int64_t w = span.w0; w <= span.w1; ++w) {
    states_.placed_word(w) |= span.mask(w);
    // A second bit left over from cover() would read as a dispute beside the placed bit.
    states_.second_word(w) &= ~span.mask(w);
  }
  firsts_.note(first, count, supplier);
}

// Position p, placed before with `value`, receives `now` from `supplier`: one more copy of an
// agreeing value, of a value in dispute, or a dispute begun.
void ImageAccount::place_again(std::int64_t p, std::uint8_t value, std::uint8_t now,
                               const Supplier& supplier) {
  // A repeated packet adds a copy only where it differs from the value last placed: over a 7,
  // another 7 adds none, while a 9 adds one.
  const bool agreeing = supplier.copy && !supplier.repeat;
  std::uint64_t& word = states_.second_word(p >> 6);
  const std::uint64_t b = position_bits::bit_of(p);
  if ((word & b) != 0) {
    Disputes::Dispute* d = disputes_.find(p);
    // Null when the table was full as the dispute began; the position then stays in dispute
    // without a tally.
    if (d != nullptr) Disputes::add(*d, now, value == now ? agreeing : supplier.copy);
  } else if (value == now) {
    if (agreeing) counts_.one_more(p);
  } else {
    word |= b;
    // The copies counted so far go to the old value: three copies of 5 and then one of 6 open a
    // dispute of 3 against 1. From here on the dispute holds the tally, not the count byte.
    disputes_.open(p, {value, counts_.copies(p)}, now, supplier.copy);
  }
}

// A packet some of whose positions were placed before: a difference there is news.
void ImageAccount::place_in_part(std::int64_t first, std::int64_t count, const std::uint8_t* bytes,
                                 const Supplier& supplier) {
  std::uint8_t* const values = values_ + first;
  const auto size = static_cast<std::size_t>(count);
  const SpanWords span(first, first + count);
  bool all_placed = true;
  std::uint64_t disputed = 0;
  for (std::int64_t w = span.w0; w <= span.w1; ++w) {
    all_placed &= (states_.placed_word(w) & span.mask(w)) == span.mask(w);
    disputed |= states_.second_word(w) & span.mask(w);
  }
  if (all_placed && disputed == 0 && std::memcmp(values, bytes, size) == 0) {
    // The common case of a later pass: every byte one more agreeing copy.
    if (supplier.copy && !supplier.repeat) counts_.one_more_each(first, count);
    return;
  }
  // Byte by byte, the new ones in runs. A run is marked after the bytes of it were looked at, so
  // that a position's second bit still means covered there.
  std::int64_t run = -1;
  // The extra turn at i == count closes a run that reaches the packet's end. For positions 100 to
  // 103 with only 102 placed before, the run 100-101 is marked at i = 2 and the run 103 at i = 4.
  for (std::int64_t i = 0; i <= count; ++i) {
    const std::int64_t p = first + i;
    const bool fresh = i < count && !states_.placed(p);
    if (fresh && run < 0) run = i;
    if (!fresh && run >= 0) {
      set_placed_run(first + run, p, supplier);
      run = -1;
    }
    if (i < count && !fresh) place_again(p, values[i], bytes[i], supplier);
  }
  // Last, because place_again() needs the old values. Disputed positions thus hold the value last
  // placed until they are settled.
  std::memcpy(values, bytes, size);
}

// In a dispute values_ holds the last value placed, so the first comes from the disputes, which
// keep it even for a lost one.
std::uint8_t ImageAccount::first_value(std::int64_t position) const {
  return states_.second(position) ? disputes_.first_value(position) : values_[position];
}

bool ImageAccount::first_values_are(std::int64_t first, std::int64_t count,
                                    const std::uint8_t* bytes) const {
  if (count <= 0) return true;
  // A set with one bit for each state found in the span, so a single test tells whether any
  // position lacks a value or is in dispute.
  const unsigned states = states_in(first, first + count);
  if ((states & (bit_of(ByteState::kLacked) | bit_of(ByteState::kUncovered))) != 0) return false;
  if ((states & bit_of(ByteState::kConflict)) == 0) {
    return std::memcmp(values_ + first, bytes, static_cast<std::size_t>(count)) == 0;
  }
  for (std::int64_t i = 0; i < count; ++i) {
    if (first_value(first + i) != bytes[i]) return false;
  }
  return true;
}

// Stricter than first_values_are(): an empty span or a single disputed byte gives false.
bool ImageAccount::values_are(std::int64_t first, std::int64_t count,
                              const std::uint8_t* bytes) const {
  return count > 0 && states_in(first, first + count) == bit_of(ByteState::kReceived) &&
         std::memcmp(values_ + first, bytes, static_cast<std::size_t>(count)) == 0;
}

// Whether placing these bytes would meet no differing value. Positions not placed yet accept any
// byte; one already in dispute gives false even where the byte matches.
bool ImageAccount::placing_agrees(std::int64_t first, std::int64_t count,
                                  const std::uint8_t* bytes) const {
  if (count <= 0) return true;
  const unsigned states = states_in(first, first + count);
  if ((states & bit_of(ByteState::kConflict)) != 0) return false;
  if ((states & bit_of(ByteState::kReceived)) == 0) return true;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t p = first + i;
    if (states_.placed(p) && values_[p] != bytes[i]) return false;
  }
  return true;
}

void ImageAccount::copy_first_values(std::int64_t first, std::int64_t count,
                                     std::uint8_t* out) const {
  for (std::int64_t i = 0; i < count; ++i) out[i] = first_value(first + i);
}

void ImageAccount::finish_placing() { firsts_.finish(); }

ByteCounts ImageAccount::count(std::int64_t imagesize) const {
  ByteCounts c;
  const std::int64_t end = std::max<std::int64_t>(imagesize, 0);
  // Only positions with a dispute kept in the table are ever settled, so going through those finds
  // them all.
  for (std::int64_t k = 0; k < disputes_.used(); ++k) {
    const std::int64_t p = disputes_.at(k).position;
    if (p < end && settled(p)) ++c.settled;
  }
  states_.count(end, c.settled > 0 ? counts_.settled_bits() : nullptr, c);
  return c;
}

// Ties, values without a strict majority and disputes lost for want of room stay in conflict. Call
// it after all placing: place_again() takes a settled position, whose second bit is clear, for one
// never disputed.
std::int64_t ImageAccount::settle(bool keep_conflicts) {
  if (keep_conflicts) return 0;
  std::int64_t settled = 0;
  for (std::int64_t k = 0; k < disputes_.used(); ++k) {
    const Disputes::Dispute& d = disputes_.at(k);
    if (!states_.second(d.position)) continue;  // settled before
    const int best = d.majority();
    if (best < 0) continue;
    settle_to(d.position, d.value[best]);
    ++settled;
  }
  return settled;
}

// Clearing the second bit makes the position count as received. Its dispute stays in the table,
// and the settled bit sends copies() and candidates() there.
void ImageAccount::settle_to(std::int64_t p, std::uint8_t value) {
  values_[p] = value;
  states_.second_word(p >> 6) &= ~position_bits::bit_of(p);
  counts_.settle(p);
}

// Also 0 for a placed position whose dispute was lost, or whose placements were all of files
// already counted.
std::int32_t ImageAccount::copies(std::int64_t p) const {
  if (!states_.placed(p)) return 0;
  if (states_.second(p) || settled(p)) {
    const Disputes::Dispute* d = disputes_.find(p);
    return d == nullptr ? 0 : static_cast<std::int32_t>(std::min<std::int64_t>(d->total(), 0xFFFF));
  }
  return counts_.copies(p);
}

// `value` and `copies` need room for Disputes::kMaxValues each. Values come in the order they were
// first seen, not by their number of copies, and 0 is returned where no dispute is on record.
int ImageAccount::candidates(std::int64_t p, std::uint8_t* value, std::int32_t* copies) const {
  if (!states_.placed(p) || (!states_.second(p) && !settled(p))) return 0;
  const Disputes::Dispute* d = disputes_.find(p);
  if (d == nullptr) return 0;
  for (int k = 0; k < d->n; ++k) {
    value[k] = d->value[k];
    copies[k] = d->copies[k];
  }
  return d->n;
}

}  // namespace imgrebuild::cover
