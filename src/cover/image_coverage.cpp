#include "cover/image_coverage.h"

#include <algorithm>
#include <new>

#include "base/image.h"
#include "base/platform.h"

namespace imgrebuild::cover {
namespace {

constexpr std::int64_t kWords = (kImageBytes + 63) / 64;

// Both bitmaps, `placed` then `covered`, in one zero-filled allocation.
constexpr std::size_t kBitmapsBytes = 2 * static_cast<std::size_t>(kWords) * sizeof(std::uint64_t);

std::uint64_t* zeroed_bitmaps() {
  void* words = allocate_large(kBitmapsBytes);
  if (words == nullptr) throw std::bad_alloc();
  return static_cast<std::uint64_t*>(words);
}

void set_bits(std::uint64_t* words, std::int64_t first, std::int64_t count) {
  if (count <= 0) return;
  const std::int64_t last = first + count - 1;
  const std::int64_t w0 = first / 64, w1 = last / 64;
  const std::uint64_t head = ~std::uint64_t{0} << (first % 64);
  const std::uint64_t tail = ~std::uint64_t{0} >> (63 - last % 64);
  if (w0 == w1) {
    words[w0] |= head & tail;
    return;
  }
  words[w0] |= head;
  std::fill(words + w0 + 1, words + w1, ~std::uint64_t{0});
  words[w1] |= tail;
}

bool bit(const std::uint64_t* words, std::int64_t p) { return ((words[p / 64] >> (p % 64)) & 1) != 0; }

}  // namespace

void ImageCoverage::FreeWords::operator()(std::uint64_t* words) const {
  release_large(words, kBitmapsBytes);
}

ImageCoverage::ImageCoverage() : words_(zeroed_bitmaps()) {}

std::uint64_t* ImageCoverage::placed() const { return words_.get(); }

std::uint64_t* ImageCoverage::covered() const { return words_.get() + kWords; }

void ImageCoverage::place(std::int64_t first, std::int64_t count) {
  set_bits(placed(), first, count);
}

void ImageCoverage::cover(std::int64_t first, std::int64_t count) {
  set_bits(covered(), first, count);
}

PositionState ImageCoverage::state(std::int64_t position) const {
  if (bit(placed(), position)) return PositionState::kPlaced;
  return bit(covered(), position) ? PositionState::kLacked : PositionState::kUncovered;
}

std::int64_t ImageCoverage::end_of_run(std::int64_t position, std::int64_t end) const {
  const std::uint64_t* const placed = this->placed();
  const std::uint64_t* const covered = this->covered();
  const PositionState s = state(position);
  // Word by word, the positions where the run ends: a 1 bit in `stop`.
  auto stop_bits = [&](std::int64_t word) -> std::uint64_t {
    switch (s) {
      case PositionState::kPlaced:
        return ~placed[word];
      case PositionState::kLacked:
        return placed[word] | ~covered[word];
      case PositionState::kUncovered:
        return placed[word] | covered[word];
    }
    return ~std::uint64_t{0};
  };
  std::int64_t p = position + 1;
  while (p < end) {
    const std::int64_t word = p / 64;
    const std::uint64_t stop = stop_bits(word) >> (p % 64);
    if (stop != 0) return std::min(end, p + __builtin_ctzll(stop));
    p = (word + 1) * 64;
  }
  return end;
}

}  // namespace imgrebuild::cover
