#include "cover/image_coverage.h"

#include <algorithm>
#include <new>

#include "base/image.h"
#include "base/platform.h"

namespace imgrebuild::cover {
namespace {

constexpr std::int64_t kWords = (kImageBytes + 63) / 64;

// The two bitmaps interleaved word by word in one zero-filled allocation: word 2w holds the
// `placed` bits of positions 64w to 64w + 63, word 2w + 1 their `covered` bits. A small image
// then touches the first huge page alone, and a word's two halves are read together.
constexpr int kPlaced = 0;
constexpr int kCovered = 1;
constexpr std::size_t kBitmapsBytes = 2 * static_cast<std::size_t>(kWords) * sizeof(std::uint64_t);

std::uint64_t* zeroed_bitmaps() {
  void* words = allocate_large(kBitmapsBytes);
  if (words == nullptr) throw std::bad_alloc();
  return static_cast<std::uint64_t*>(words);
}

void set_bits(std::uint64_t* words, int which, std::int64_t first, std::int64_t count) {
  if (count <= 0) return;
  const std::int64_t last = first + count - 1;
  const std::int64_t w0 = first / 64, w1 = last / 64;
  const std::uint64_t head = ~std::uint64_t{0} << (first % 64);
  const std::uint64_t tail = ~std::uint64_t{0} >> (63 - last % 64);
  std::uint64_t* const bitmap = words + which;
  if (w0 == w1) {
    bitmap[2 * w0] |= head & tail;
    return;
  }
  bitmap[2 * w0] |= head;
  for (std::int64_t w = w0 + 1; w < w1; ++w) bitmap[2 * w] = ~std::uint64_t{0};
  bitmap[2 * w1] |= tail;
}

bool bit(const std::uint64_t* words, int which, std::int64_t p) {
  return ((words[2 * (p / 64) + which] >> (p % 64)) & 1) != 0;
}

}  // namespace

void ImageCoverage::FreeWords::operator()(std::uint64_t* words) const {
  release_large(words, kBitmapsBytes);
}

ImageCoverage::ImageCoverage() : words_(zeroed_bitmaps()) {}

void ImageCoverage::place(std::int64_t first, std::int64_t count) {
  set_bits(words_.get(), kPlaced, first, count);
}

void ImageCoverage::cover(std::int64_t first, std::int64_t count) {
  set_bits(words_.get(), kCovered, first, count);
}

PositionState ImageCoverage::state(std::int64_t position) const {
  if (bit(words_.get(), kPlaced, position)) return PositionState::kPlaced;
  return bit(words_.get(), kCovered, position) ? PositionState::kLacked : PositionState::kUncovered;
}

std::int64_t ImageCoverage::end_of_run(std::int64_t position, std::int64_t end) const {
  const std::uint64_t* const words = words_.get();
  // Word by word, the positions where the run ends are the 1 bits of
  //   (placed ^ flip_placed) | ((covered ^ flip_covered) & use_covered):
  // not placed for a placed run, placed or not covered for a lacked one, placed or covered for
  // an uncovered one; without a branch in the loop.
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  const PositionState s = state(position);
  const std::uint64_t flip_placed = s == PositionState::kPlaced ? kAll : 0;
  const std::uint64_t flip_covered = s == PositionState::kLacked ? kAll : 0;
  const std::uint64_t use_covered = s == PositionState::kPlaced ? 0 : kAll;
  auto stop_bits = [&](std::int64_t word) {
    return (words[2 * word + kPlaced] ^ flip_placed) |
           ((words[2 * word + kCovered] ^ flip_covered) & use_covered);
  };
  std::int64_t p = position + 1;
  if (p >= end) return end;
  std::int64_t word = p / 64;
  std::uint64_t stop = stop_bits(word) >> (p % 64) << (p % 64);
  const std::int64_t last_word = (end - 1) / 64;
  while (stop == 0 && word < last_word) stop = stop_bits(++word);
  if (stop == 0) return end;
  return std::min(end, word * 64 + __builtin_ctzll(stop));
}

}  // namespace imgrebuild::cover
