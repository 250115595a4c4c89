// Bits of image positions, 64 to a word (position p is bit p % 64 of word p / 64): the masks of
// a span of positions and the count of a word's bits, which the account's bitmaps share.
#pragma once

#include <algorithm>
#include <cstdint>

namespace imgrebuild::cover::position_bits {

inline constexpr std::uint64_t kAll = ~std::uint64_t{0};

inline bool bit(std::uint64_t word, std::int64_t p) { return ((word >> (p & 63)) & 1) != 0; }
inline std::uint64_t bit_of(std::int64_t p) { return std::uint64_t{1} << (p & 63); }

// The bits of word `w` that stand for positions first to end - 1.
inline std::uint64_t mask_of(std::int64_t w, std::int64_t first, std::int64_t end) {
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
inline std::int64_t popcount(std::uint64_t v) {
  if (v == 0 || v == kAll) return v == 0 ? 0 : 64;
  v -= (v >> 1) & 0x5555555555555555u;
  v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<std::int64_t>((v * 0x0101010101010101u) >> 56);
}

}  // namespace imgrebuild::cover::position_bits
