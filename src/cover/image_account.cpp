#include "cover/image_account.h"

#include <algorithm>
#include <cstring>

namespace imgrebuild::cover {
namespace {

constexpr std::int64_t kWords = (kImageBytes + 63) / 64;
constexpr std::size_t kWordsBytes = static_cast<std::size_t>(kWords) * 2 * sizeof(std::uint64_t);
constexpr std::size_t kValuesAt = kWordsBytes;
constexpr std::size_t kPlacementsAt = (kValuesAt + kImageBytes + 63) / 64 * 64;
constexpr std::size_t kMemoryBytes =
    kPlacementsAt + ImageAccount::kMaxFirstPlacements * sizeof(FirstPlacement);
constexpr std::uint64_t kAll = ~std::uint64_t{0};

// The two words of positions 64 w to 64 w + 63: P, placed; X, in conflict where placed, covered
// where not. A state's positions are the 1 bits of (P ^ flip_p) & (X ^ flip_x).
struct Flips {
  std::uint64_t p, x;
};
constexpr Flips flips_of(ByteState s) {
  switch (s) {
    case ByteState::kReceived:
      return {0, kAll};
    case ByteState::kConflict:
      return {0, 0};
    case ByteState::kLacked:
      return {kAll, 0};
    case ByteState::kUncovered:
      break;
  }
  return {kAll, kAll};
}
std::uint64_t state_bits(const std::uint64_t* pair, Flips f) {
  return (pair[0] ^ f.p) & (pair[1] ^ f.x);
}

// The bits of word `w` that stand for positions first to end - 1.
std::uint64_t mask_of(std::int64_t w, std::int64_t first, std::int64_t end) {
  const std::int64_t lo = std::max(first, w * 64) - w * 64;
  const std::int64_t hi = std::min(end, w * 64 + 64) - w * 64;  // 1 to 64
  const std::uint64_t upto = hi == 64 ? kAll : (std::uint64_t{1} << hi) - 1;
  return upto & (kAll << lo);
}

// The words of a span of positions first to end - 1 (end > first), and the masks of its first
// and last (the same word when the span has one).
struct SpanWords {
  std::int64_t w0, w1;
  std::uint64_t first_mask, last_mask;
  explicit SpanWords(std::int64_t first, std::int64_t end)
      : w0(first >> 6),
        w1((end - 1) >> 6),
        first_mask(kAll << (first & 63)),
        last_mask(kAll >> (63 - ((end - 1) & 63))) {}
  std::uint64_t mask(std::int64_t w) const {
    return (w == w0 ? first_mask : kAll) & (w == w1 ? last_mask : kAll);
  }
};

// The 1 bits of `v`, without the library call that a build for any x86-64 makes of the builtin.
// Words of all ones or none, nearly all of them in a large image, take no count.
std::int64_t popcount(std::uint64_t v) {
  if (v == 0 || v == kAll) return v == 0 ? 0 : 64;
  v -= (v >> 1) & 0x5555555555555555u;
  v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<std::int64_t>((v * 0x0101010101010101u) >> 56);
}

bool bit(std::uint64_t word, std::int64_t p) { return ((word >> (p & 63)) & 1) != 0; }

}  // namespace

ImageAccount::ImageAccount()
    : memory_(kMemoryBytes),
      words_(reinterpret_cast<std::uint64_t*>(memory_.get())),
      values_(memory_.get() + kValuesAt),
      first_placements_(reinterpret_cast<FirstPlacement*>(memory_.get() + kPlacementsAt)),
      first_values_(new std::uint8_t[kImageBytes]) {}

void ImageAccount::reset() {
  // The values need no clearing: only placed positions are read.
  std::memset(words_, 0, static_cast<std::size_t>((touched_end_ + 63) / 64) * 2 * 8);
  first_placements_used_ = 0;
  attribution_lost_ = 0;
  touched_end_ = 0;
}

void ImageAccount::cover(std::int64_t first, std::int64_t count) {
  if (count <= 0) return;
  touched_end_ = std::max(touched_end_, first + count);
  // Covered is said only of positions not placed: a placed one's second bit is its conflict.
  const SpanWords span(first, first + count);
  std::uint64_t* const pair = words_;
  pair[2 * span.w0 + 1] |= span.mask(span.w0) & ~pair[2 * span.w0];
  for (std::int64_t w = span.w0 + 1; w < span.w1; ++w) pair[2 * w + 1] |= ~pair[2 * w];
  if (span.w1 > span.w0) pair[2 * span.w1 + 1] |= span.last_mask & ~pair[2 * span.w1];
}

void ImageAccount::note_first_placement(std::int64_t first, std::int64_t count, const Supplier& s) {
  if (first_placements_used_ > 0) {
    FirstPlacement& last = first_placements_[first_placements_used_ - 1];
    if (last.end() == first && last.supplier.entry == s.entry &&
        last.supplier.past_pages == s.past_pages) {
      last.count += count;
      return;
    }
  }
  if (first_placements_used_ == kMaxFirstPlacements) {
    attribution_lost_ += count;
    return;
  }
  first_placements_[first_placements_used_++] = {first, count, s};
}

void ImageAccount::set_placed_run(std::int64_t first, std::int64_t count, const Supplier& s) {
  // Newly placed: received, whatever covered them (the second bit now means conflict).
  const SpanWords span(first, first + count);
  for (std::int64_t w = span.w0; w <= span.w1; ++w) {
    words_[2 * w] |= span.mask(w);
    words_[2 * w + 1] &= ~span.mask(w);
  }
  note_first_placement(first, count, s);
}

void ImageAccount::place(std::int64_t first, std::int64_t count, const std::uint8_t* bytes,
                         const Supplier& supplier) {
  const std::int64_t end = first + count;
  touched_end_ = std::max(touched_end_, end);
  const SpanWords span(first, end);
  std::uint64_t placed_before = 0;
  for (std::int64_t w = span.w0; w <= span.w1; ++w) placed_before |= words_[2 * w] & span.mask(w);
  if (placed_before != 0) {
    place_in_part(first, count, bytes, supplier);
    return;
  }
  // The common case, the packet's bytes new: copied, and marked placed in the words just read.
  if (count == 163) {
    std::memcpy(values_ + first, bytes, 163);
  } else {
    std::memcpy(values_ + first, bytes, static_cast<std::size_t>(count));
  }
  for (std::int64_t w = span.w0; w <= span.w1; ++w) {
    words_[2 * w] |= span.mask(w);
    words_[2 * w + 1] &= ~span.mask(w);
  }
  note_first_placement(first, count, supplier);
}

// A packet some of whose positions were placed before: a difference there is news.
void ImageAccount::place_in_part(std::int64_t first, std::int64_t count, const std::uint8_t* bytes,
                                 const Supplier& supplier) {
  std::uint8_t* const values = values_ + first;
  const auto size = static_cast<std::size_t>(count);
  // Position first + i, placed before with values[i], differs: in conflict, its first value
  // kept when this is its first conflict.
  const auto conflict_at = [&](std::int64_t i) {
    const std::int64_t p = first + i;
    std::uint64_t& word = words_[2 * (p >> 6) + 1];
    const std::uint64_t b = std::uint64_t{1} << (p & 63);
    if ((word & b) == 0) first_values_[p] = values[i];
    word |= b;
  };
  const SpanWords span(first, first + count);
  bool all_placed = true;
  for (std::int64_t w = span.w0; w <= span.w1; ++w) {
    all_placed &= (words_[2 * w] & span.mask(w)) == span.mask(w);
  }
  if (all_placed) {
    if (std::memcmp(values, bytes, size) != 0) {
      for (std::int64_t i = 0; i < count; ++i) {
        if (values[i] != bytes[i]) conflict_at(i);
      }
      std::memcpy(values, bytes, size);
    }
    return;
  }
  // Some placed before, some not: byte by byte, the new ones in runs. A run is marked after the
  // bytes of it were looked at, so that a position's second bit still means covered there.
  std::int64_t run = -1;
  for (std::int64_t i = 0; i <= count; ++i) {
    const bool fresh = i < count && !bit(words_[2 * ((first + i) >> 6)], first + i);
    if (fresh && run < 0) run = i;
    if (!fresh && run >= 0) {
      set_placed_run(first + run, i - run, supplier);
      run = -1;
    }
    if (i < count && !fresh && values[i] != bytes[i]) conflict_at(i);
  }
  std::memcpy(values, bytes, size);
}

std::uint8_t ImageAccount::first_value(std::int64_t position) const {
  return bit(words_[2 * (position >> 6) + 1], position) ? first_values_[position]
                                                        : values_[position];
}

bool ImageAccount::first_values_are(std::int64_t first, std::int64_t count,
                                    const std::uint8_t* bytes) const {
  if (count <= 0) return true;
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

bool ImageAccount::placing_agrees(std::int64_t first, std::int64_t count,
                                  const std::uint8_t* bytes) const {
  if (count <= 0) return true;
  const unsigned states = states_in(first, first + count);
  if ((states & bit_of(ByteState::kConflict)) != 0) return false;
  if ((states & bit_of(ByteState::kReceived)) == 0) return true;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t p = first + i;
    if (bit(words_[2 * (p >> 6)], p) && values_[p] != bytes[i]) return false;
  }
  return true;
}

void ImageAccount::copy_first_values(std::int64_t first, std::int64_t count,
                                     std::uint8_t* out) const {
  for (std::int64_t i = 0; i < count; ++i) out[i] = first_value(first + i);
}

void ImageAccount::finish_placing() {
  std::sort(first_placements_, first_placements_ + first_placements_used_,
            [](const FirstPlacement& a, const FirstPlacement& b) { return a.first < b.first; });
}

ByteState ImageAccount::state(std::int64_t p) const {
  const std::uint64_t* const pair = words_ + 2 * (p >> 6);
  if (bit(pair[0], p)) return bit(pair[1], p) ? ByteState::kConflict : ByteState::kReceived;
  return bit(pair[1], p) ? ByteState::kLacked : ByteState::kUncovered;
}

std::int64_t ImageAccount::end_of_run(std::int64_t position, std::int64_t end) const {
  // Word by word, the run ends at the first 0 bit of its state's bits, found without a branch
  // in the loop.
  const Flips f = flips_of(state(position));
  std::int64_t p = position + 1;
  if (p >= end) return end;
  std::int64_t word = p >> 6;
  std::uint64_t stop = ~state_bits(words_ + 2 * word, f) >> (p & 63) << (p & 63);
  const std::int64_t last_word = (end - 1) >> 6;
  while (stop == 0 && word < last_word) {
    ++word;
    stop = ~state_bits(words_ + 2 * word, f);
  }
  if (stop == 0) return end;
  return std::min(end, word * 64 + __builtin_ctzll(stop));
}

bool ImageAccount::any(ByteState s, std::int64_t first, std::int64_t end) const {
  if (first >= end) return false;
  const Flips f = flips_of(s);
  const SpanWords span(first, end);
  std::uint64_t bits = 0;
  for (std::int64_t w = span.w0; w <= span.w1; ++w) {
    bits |= state_bits(words_ + 2 * w, f) & span.mask(w);
  }
  return bits != 0;
}

unsigned ImageAccount::states_in(std::int64_t first, std::int64_t end) const {
  if (first >= end) return 0;
  const SpanWords span(first, end);
  std::uint64_t received = 0, conflict = 0, lacked = 0, uncovered = 0;
  for (std::int64_t w = span.w0; w <= span.w1; ++w) {
    const std::uint64_t mask = span.mask(w), placed = words_[2 * w], second = words_[2 * w + 1];
    received |= placed & ~second & mask;
    conflict |= placed & second & mask;
    lacked |= ~placed & second & mask;
    uncovered |= ~placed & ~second & mask;
  }
  return (received != 0 ? bit_of(ByteState::kReceived) : 0) |
         (conflict != 0 ? bit_of(ByteState::kConflict) : 0) |
         (lacked != 0 ? bit_of(ByteState::kLacked) : 0) |
         (uncovered != 0 ? bit_of(ByteState::kUncovered) : 0);
}

std::int64_t ImageAccount::next_lacked_or_conflict(std::int64_t from, std::int64_t end) const {
  // A position's second bit is set exactly when it is lacked (not placed) or in conflict
  // (placed).
  if (from >= end) return end;
  std::int64_t word = from >> 6;
  std::uint64_t bits = words_[2 * word + 1] >> (from & 63) << (from & 63);
  const std::int64_t last_word = (end - 1) >> 6;
  while (bits == 0 && word < last_word) bits = words_[2 * ++word + 1];
  if (bits == 0) return end;
  return std::min(end, word * 64 + __builtin_ctzll(bits));
}

ByteCounts ImageAccount::count(std::int64_t imagesize) const {
  ByteCounts c;
  const std::int64_t end = std::max<std::int64_t>(imagesize, 0);
  std::int64_t received = 0, conflict = 0, lacked = 0;
  for (std::int64_t w = 0; w * 64 < end; ++w) {
    const std::uint64_t placed = words_[2 * w], second = words_[2 * w + 1];
    if (placed == kAll && second == 0 && w * 64 + 64 <= end) {
      received += 64;  // nearly every word of a large image
      continue;
    }
    const std::uint64_t mask = mask_of(w, 0, end);
    received += popcount(placed & ~second & mask);
    conflict += popcount(placed & second & mask);
    lacked += popcount(~placed & second & mask);
  }
  c.of[static_cast<int>(ByteState::kReceived)] = received;
  c.of[static_cast<int>(ByteState::kConflict)] = conflict;
  c.of[static_cast<int>(ByteState::kLacked)] = lacked;
  c.of[static_cast<int>(ByteState::kUncovered)] = end - received - conflict - lacked;
  for (std::int64_t w = end / 64; w * 64 < touched_end_; ++w) {
    c.past_image_covered +=
        popcount((words_[2 * w] | words_[2 * w + 1]) & mask_of(w, end, touched_end_));
  }
  return c;
}

const FirstPlacement* ImageAccount::first_placements(std::int64_t first, std::int64_t end,
                                                     std::int64_t& n) const {
  const FirstPlacement* const begin = first_placements_;
  const FirstPlacement* const stop = begin + first_placements_used_;
  // Disjoint and in order of position: their ends are in order too.
  const FirstPlacement* const from =
      std::partition_point(begin, stop, [&](const FirstPlacement& f) { return f.end() <= first; });
  const FirstPlacement* to = from;
  while (to != stop && to->first < end) ++to;
  n = to - from;
  return from;
}

// For several stations' copies.
void ImageAccount::settle(std::int64_t first, std::int64_t count, const std::uint8_t* bytes) {
  if (count <= 0) return;
  std::memcpy(values_ + first, bytes, static_cast<std::size_t>(count));
  // The positions are placed, so their second bits say conflict: cleared.
  const std::int64_t end = first + count;
  for (std::int64_t w = first / 64; w * 64 < end; ++w) words_[2 * w + 1] &= ~mask_of(w, first, end);
}

}  // namespace imgrebuild::cover
