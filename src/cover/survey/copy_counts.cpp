#include "cover/survey/copy_counts.h"

#include <algorithm>
#include <cstring>

#include "entry/entry.h"

namespace imgrebuild::cover {
namespace {

using position_bits::SpanWords;

constexpr std::int64_t kWords = (kImageBytes + 63) / 64;
// The settled bits after the counts, from the next 2 MiB on: the counts may be put in huge
// pages (many()), the bits never are, for a few of them are set here and there and a huge page
// would be taken whole for each.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSettledAt = (kImageBytes + kHugePage - 1) / kHugePage * kHugePage;
constexpr std::size_t kBytes = kSettledAt + static_cast<std::size_t>(kWords) * 8;
constexpr std::int64_t kBlocks = (kImageBytes >> 12) + 1;
constexpr std::int64_t kBlockWords = (kBlocks + 63) / 64;

}  // namespace

CopyCounts::CopyCounts()
    : memory_(kBytes, false),
      counts_(memory_.get()),
      settled_(reinterpret_cast<std::uint64_t*>(memory_.get() + kSettledAt)),
      blocks_(new std::uint64_t[kBlockWords]()) {}

void CopyCounts::many() { advise_huge_pages(memory_.get(), kSettledAt); }

void CopyCounts::reset(std::int64_t touched_end) {
  if (any_settled_) std::memset(settled_, 0, static_cast<std::size_t>((touched_end + 63) / 64) * 8);
  any_settled_ = false;
  for (std::int64_t w = 0; w < kBlockWords; ++w) {
    for (std::uint64_t bits = blocks_[w]; bits != 0; bits &= bits - 1) {
      const std::int64_t from = (w * 64 + __builtin_ctzll(bits)) << 12;
      std::memset(counts_ + from, 0,
                  static_cast<std::size_t>(
                      std::min<std::int64_t>(std::int64_t{1} << 12, kImageBytes - from)));
    }
    blocks_[w] = 0;
  }
}

// In a loop the compiler makes vector code of (163 a packet mostly).
void CopyCounts::one_more_each(std::int64_t first, std::int64_t n) {
  std::uint8_t* const counts = counts_ + first;
  if (n == kPayloadBytes) {
    for (int i = 0; i < kPayloadBytes; ++i) counts[i] = one_more_than(counts[i]);
  } else {
    for (std::int64_t i = 0; i < n; ++i) counts[i] = one_more_than(counts[i]);
  }
  mark(first, first + n);
}

void CopyCounts::no_copy(std::int64_t first, std::int64_t end) {
  std::memset(counts_ + first, kNoCopy, static_cast<std::size_t>(end - first));
  mark(first, end);
}

bool CopyCounts::any_settled(std::int64_t first, std::int64_t end) const {
  if (!any_settled_ || first >= end) return false;
  const SpanWords span(first, end);
  std::uint64_t bits = 0;
  for (std::int64_t w = span.w0; w <= span.w1; ++w) bits |= settled_[w] & span.mask(w);
  return bits != 0;
}

}  // namespace imgrebuild::cover
