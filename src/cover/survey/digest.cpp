/*
 * Hashes bytes into two 64-bit lanes, eight bytes a step, each lane's update drawing on the other.
 * digest_of() takes the bytes at once; RunningDigest keeps its lanes and an unfinished word
 * between calls. Both end in final_digest(), so how the bytes were cut into pieces does not show.
 */
#include "cover/survey/digest.h"

#include <cstring>

namespace imgrebuild::cover {
namespace {

constexpr std::uint64_t kSeedA = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kSeedB = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kMulA = 0x87C37B91114253D5ULL;
constexpr std::uint64_t kMulB = 0x4CF5AD432745937FULL;

std::uint64_t rotate(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDULL;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ULL;
  x ^= x >> 33;
  return x;
}

void step(std::uint64_t& a, std::uint64_t& b, std::uint64_t word) {
  a = rotate(a ^ (word * kMulA), 31) * kMulB + b;
  b = rotate(b ^ (word * kMulB), 27) * kMulA + a;
}

// The first byte goes lowest, whatever the machine's byte order and the alignment of p.
std::uint64_t word_at(const unsigned char* p) {
  std::uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
  return w;
}

// The tail is at most 7 bytes, so the top byte of its zero-padded word is free for their number: 3
// there for a tail of 3.
Digest final_digest(std::uint64_t a, std::uint64_t b, const unsigned char* tail, std::size_t used,
                    std::uint64_t length) {
  unsigned char last[8] = {};
  std::memcpy(last, tail, used);
  step(a, b, word_at(last) ^ (std::uint64_t{used} << 56));
  step(a, b, length);
  return {mix(a ^ rotate(b, 17)), mix(b + rotate(a, 41)), length};
}

}  // namespace

Digest digest_of(const void* bytes, std::size_t n) {
  std::uint64_t a = kSeedA, b = kSeedB;
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) step(a, b, word_at(p + k));
  return final_digest(a, b, p + k, n - k, n);
}

RunningDigest::RunningDigest() : lane_a_(kSeedA), lane_b_(kSeedB) {}

void RunningDigest::add(const unsigned char* bytes, std::size_t n) {
  length_ += n;
  std::size_t k = 0;
  // The unfinished word comes first: after 5 bytes, a piece of 6 gives 3 to complete it and leaves
  // 3 in the tail.
  if (tail_used_ > 0) {
    while (tail_used_ < 8 && k < n) tail_[tail_used_++] = bytes[k++];
    if (tail_used_ < 8) return;
    step(lane_a_, lane_b_, word_at(tail_));
    tail_used_ = 0;
  }
  for (; k + 8 <= n; k += 8) step(lane_a_, lane_b_, word_at(bytes + k));
  while (k < n) tail_[tail_used_++] = bytes[k++];
}

Digest RunningDigest::digest() const {
  return final_digest(lane_a_, lane_b_, tail_, tail_used_, length_);
}

}  // namespace imgrebuild::cover
