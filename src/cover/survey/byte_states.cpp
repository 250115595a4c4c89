#include "cover/survey/byte_states.h"

#include <algorithm>
#include <cstring>

#include "entry/entry.h"

namespace imgrebuild::cover {
namespace {

using position_bits::bit;
using position_bits::kAll;
using position_bits::mask_of;
using position_bits::popcount;
using position_bits::SpanWords;

// P, placed; X, in conflict where placed, covered where not. A state's positions are the 1
// bits of (P ^ flip_p) & (X ^ flip_x).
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

// The bytes of positions first to last - 1 (within one page) by state into `c`, word by word;
// the uncovered ones are what is left.
void add_bytes(const std::uint64_t* words, std::int64_t first, std::int64_t last, ByteCounts& c) {
  for (std::int64_t k = first / 64; k * 64 < last; ++k) {
    const std::uint64_t mask = mask_of(k, first, last);
    const std::uint64_t placed = words[2 * k], second = words[2 * k + 1];
    c.of[static_cast<int>(ByteState::kReceived)] += popcount(placed & ~second & mask);
    c.of[static_cast<int>(ByteState::kConflict)] += popcount(placed & second & mask);
    c.of[static_cast<int>(ByteState::kLacked)] += popcount(~placed & second & mask);
  }
}

// A page's state: the first that its positions hold (`in`, a bit each) in the order in
// conflict, lacked, not covered, received.
ByteState page_state(unsigned in) {
  if ((in & ByteStates::bit_of(ByteState::kConflict)) != 0) return ByteState::kConflict;
  if ((in & ByteStates::bit_of(ByteState::kLacked)) != 0) return ByteState::kLacked;
  if ((in & ByteStates::bit_of(ByteState::kUncovered)) != 0) return ByteState::kUncovered;
  return ByteState::kReceived;
}

}  // namespace

void ByteStates::reset() {
  const auto words = static_cast<std::size_t>((touched_end_ + 63) / 64);
  std::memset(words_, 0, words * 2 * 8);
  touched_end_ = 0;
}

void ByteStates::cover(std::int64_t first, std::int64_t count) {
  touch(first + count);
  // Covered is said only of positions not placed: a placed one's second bit is its conflict.
  const SpanWords span(first, first + count);
  std::uint64_t* const pair = words_;
  pair[2 * span.w0 + 1] |= span.mask(span.w0) & ~pair[2 * span.w0];
  for (std::int64_t w = span.w0 + 1; w < span.w1; ++w) pair[2 * w + 1] |= ~pair[2 * w];
  if (span.w1 > span.w0) pair[2 * span.w1 + 1] |= span.last_mask & ~pair[2 * span.w1];
}

ByteState ByteStates::state(std::int64_t p) const {
  const std::uint64_t* const pair = words_ + 2 * (p >> 6);
  if (bit(pair[0], p)) return bit(pair[1], p) ? ByteState::kConflict : ByteState::kReceived;
  return bit(pair[1], p) ? ByteState::kLacked : ByteState::kUncovered;
}

std::int64_t ByteStates::end_of_run(std::int64_t position, std::int64_t end) const {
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

bool ByteStates::any(ByteState s, std::int64_t first, std::int64_t end) const {
  if (first >= end) return false;
  const Flips f = flips_of(s);
  const SpanWords span(first, end);
  std::uint64_t bits = 0;
  for (std::int64_t w = span.w0; w <= span.w1; ++w) {
    bits |= state_bits(words_ + 2 * w, f) & span.mask(w);
  }
  return bits != 0;
}

unsigned ByteStates::states_in(std::int64_t first, std::int64_t end) const {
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

std::int64_t ByteStates::next_lacked_or_conflict(std::int64_t from, std::int64_t end) const {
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

// Page by page, four words each: one look at those all received (nearly all), their bytes
// counted with them; the others word by word.
void ByteStates::count_pages(std::int64_t end, const std::uint64_t* settled, ByteCounts& c) const {
  static_assert(kPageBytes == 4 * 64, "a page's positions are four words");
  for (std::int64_t first = 0; first < end; first += kPageBytes) {
    const std::int64_t last = std::min(end, first + kPageBytes);
    const std::int64_t w = first / 64;
    ByteState s = ByteState::kReceived;
    if (last - first < kPageBytes ||
        (words_[2 * w] & words_[2 * w + 2] & words_[2 * w + 4] & words_[2 * w + 6]) != kAll ||
        (words_[2 * w + 1] | words_[2 * w + 3] | words_[2 * w + 5] | words_[2 * w + 7]) != 0) {
      add_bytes(words_, first, last, c);
      s = page_state(states_in(first, last));
    } else {
      c.of[static_cast<int>(ByteState::kReceived)] += kPageBytes;
    }
    ++c.pages[static_cast<int>(s)];
    if (s != ByteState::kReceived || settled == nullptr) continue;
    const SpanWords span(first, last);
    std::uint64_t bits = 0;
    for (std::int64_t k = span.w0; k <= span.w1; ++k) bits |= settled[k] & span.mask(k);
    if (bits != 0) ++c.pages_settled;
  }
  c.of[static_cast<int>(ByteState::kUncovered)] =
      end - c[ByteState::kReceived] - c[ByteState::kConflict] - c[ByteState::kLacked];
}

void ByteStates::count(std::int64_t end, const std::uint64_t* settled, ByteCounts& c) const {
  count_pages(end, settled, c);
  for (std::int64_t w = end / 64; w * 64 < touched_end_; ++w) {
    c.past_image_covered +=
        popcount((words_[2 * w] | words_[2 * w + 1]) & mask_of(w, end, touched_end_));
  }
}

}  // namespace imgrebuild::cover
