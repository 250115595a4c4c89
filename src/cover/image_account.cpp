#include "cover/image_account.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/platform.h"

namespace imgrebuild::cover {
namespace {

constexpr std::int64_t kWords = (kImageBytes + 63) / 64;
constexpr std::size_t kBitmapBytes = static_cast<std::size_t>(kWords) * sizeof(std::uint64_t);
constexpr std::uint64_t kAll = ~std::uint64_t{0};

void* take(std::size_t bytes) {
  void* memory = allocate_large(bytes);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

// The bits of word `w` that stand for positions first to end - 1.
std::uint64_t mask_of(std::int64_t w, std::int64_t first, std::int64_t end) {
  const std::int64_t lo = std::max(first, w * 64) - w * 64;
  const std::int64_t hi = std::min(end, w * 64 + 64) - w * 64;  // 1 to 64
  const std::uint64_t upto = hi == 64 ? kAll : (std::uint64_t{1} << hi) - 1;
  return upto & (kAll << lo);
}

void set_bits(std::uint64_t* bitmap, std::int64_t first, std::int64_t count) {
  if (count <= 0) return;
  const std::int64_t end = first + count;
  const std::int64_t w0 = first / 64, w1 = (end - 1) / 64;
  if (w0 == w1) {
    bitmap[w0] |= mask_of(w0, first, end);
    return;
  }
  bitmap[w0] |= mask_of(w0, first, end);
  for (std::int64_t w = w0 + 1; w < w1; ++w) bitmap[w] = kAll;
  bitmap[w1] |= mask_of(w1, first, end);
}

// The 1 bits of `v`, without the library call that a build for any x86-64 makes of the builtin.
int popcount(std::uint64_t v) {
  v -= (v >> 1) & 0x5555555555555555u;
  v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((v * 0x0101010101010101u) >> 56);
}

// How many of positions first to end - 1 (at most a few words) are set: none, all, or some.
enum class Span { kNone, kAll, kSome };
Span span_of(const std::uint64_t* bitmap, std::int64_t first, std::int64_t end) {
  bool any = false, all = true;
  for (std::int64_t w = first / 64; w * 64 < end; ++w) {
    const std::uint64_t mask = mask_of(w, first, end);
    const std::uint64_t bits = bitmap[w] & mask;
    any |= bits != 0;
    all &= bits == mask;
  }
  return all ? Span::kAll : any ? Span::kSome : Span::kNone;
}

bool bit(const std::uint64_t* bitmap, std::int64_t p) {
  return ((bitmap[p / 64] >> (p % 64)) & 1) != 0;
}
void set_bit(std::uint64_t* bitmap, std::int64_t p) {
  bitmap[p / 64] |= std::uint64_t{1} << (p % 64);
}

}  // namespace

void ImageAccount::FreeLarge::operator()(void* memory) const { release_large(memory, bytes); }

ImageAccount::ImageAccount()
    : placed_(static_cast<std::uint64_t*>(take(kBitmapBytes)), {kBitmapBytes}),
      conflict_(static_cast<std::uint64_t*>(take(kBitmapBytes)), {kBitmapBytes}),
      covered_(static_cast<std::uint64_t*>(take(kBitmapBytes)), {kBitmapBytes}),
      values_(static_cast<std::uint8_t*>(take(kImageBytes)), {kImageBytes}),
      first_placements_(
          static_cast<FirstPlacement*>(take(kMaxFirstPlacements * sizeof(FirstPlacement))),
          {kMaxFirstPlacements * sizeof(FirstPlacement)}) {}

void ImageAccount::reset() {
  // The values need no clearing: only placed positions are read.
  const std::size_t bytes = static_cast<std::size_t>((touched_end_ + 63) / 64) * 8;
  std::memset(placed_.get(), 0, bytes);
  std::memset(conflict_.get(), 0, bytes);
  std::memset(covered_.get(), 0, bytes);
  first_placements_used_ = 0;
  attribution_lost_ = 0;
  touched_end_ = 0;
}

void ImageAccount::cover(std::int64_t first, std::int64_t count) {
  set_bits(covered_.get(), first, count);
  touched_end_ = std::max(touched_end_, first + count);
}

void ImageAccount::note_first_placement(std::int64_t first, std::int64_t count, const Supplier& s) {
  FirstPlacement* const table = first_placements_.get();
  if (first_placements_used_ > 0) {
    FirstPlacement& last = table[first_placements_used_ - 1];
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
  table[first_placements_used_++] = {first, count, s};
}

void ImageAccount::set_placed_run(std::int64_t first, std::int64_t count, const Supplier& s) {
  set_bits(placed_.get(), first, count);
  note_first_placement(first, count, s);
}

void ImageAccount::place(std::int64_t first, std::int64_t count, const std::uint8_t* bytes,
                         const Supplier& supplier) {
  const std::int64_t end = first + count;
  touched_end_ = std::max(touched_end_, end);
  std::uint8_t* const values = values_.get() + first;
  const auto size = static_cast<std::size_t>(count);
  const Span placed_before = span_of(placed_.get(), first, end);
  if (placed_before == Span::kNone) {
    // The common case: the packet's bytes are new.
    if (count == 163) {
      std::memcpy(values, bytes, 163);
    } else {
      std::memcpy(values, bytes, size);
    }
    set_placed_run(first, count, supplier);
    return;
  }
  if (placed_before == Span::kAll) {
    // Every byte placed before: only a difference is news.
    if (std::memcmp(values, bytes, size) != 0) {
      for (std::int64_t i = 0; i < count; ++i) {
        if (values[i] != bytes[i]) set_bit(conflict_.get(), first + i);
      }
      std::memcpy(values, bytes, size);
    }
    return;
  }
  // Some placed before, some not: byte by byte, the new ones in runs.
  std::int64_t run = -1;
  for (std::int64_t i = 0; i <= count; ++i) {
    const bool fresh = i < count && !bit(placed_.get(), first + i);
    if (fresh && run < 0) run = i;
    if (!fresh && run >= 0) {
      set_placed_run(first + run, i - run, supplier);
      run = -1;
    }
    if (i < count && !fresh && values[i] != bytes[i]) set_bit(conflict_.get(), first + i);
  }
  std::memcpy(values, bytes, size);
}

void ImageAccount::finish_placing() {
  std::sort(first_placements_.get(), first_placements_.get() + first_placements_used_,
            [](const FirstPlacement& a, const FirstPlacement& b) { return a.first < b.first; });
}

ByteState ImageAccount::state(std::int64_t p) const {
  if (bit(placed_.get(), p)) {
    return bit(conflict_.get(), p) ? ByteState::kConflict : ByteState::kReceived;
  }
  return bit(covered_.get(), p) ? ByteState::kLacked : ByteState::kUncovered;
}

std::int64_t ImageAccount::end_of_run(std::int64_t position, std::int64_t end) const {
  // Word by word, the positions of the run's state are the 1 bits of
  //   (placed ^ flip_placed) & (other ^ flip_other),
  // `other` the conflict bits for a placed state, the covered ones else; the run ends at the
  // first 0 bit, found without a branch in the loop.
  const ByteState s = state(position);
  const bool placed = s == ByteState::kReceived || s == ByteState::kConflict;
  const std::uint64_t flip_placed = placed ? 0 : kAll;
  const std::uint64_t* const other = placed ? conflict_.get() : covered_.get();
  const std::uint64_t flip_other =
      s == ByteState::kReceived || s == ByteState::kUncovered ? kAll : 0;
  const std::uint64_t* const p_bits = placed_.get();
  auto stop_bits = [&](std::int64_t word) {
    return ~((p_bits[word] ^ flip_placed) & (other[word] ^ flip_other));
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

bool ImageAccount::any(ByteState s, std::int64_t first, std::int64_t end) const {
  // The two asked for by every packet of every stretch, straight from the bitmaps.
  if (s == ByteState::kConflict) return span_of(conflict_.get(), first, end) != Span::kNone;
  if (s == ByteState::kLacked && span_of(placed_.get(), first, end) == Span::kAll) return false;
  for (std::int64_t p = first; p < end; p = end_of_run(p, end)) {
    if (state(p) == s) return true;
  }
  return false;
}

ByteCounts ImageAccount::count(std::int64_t imagesize) const {
  ByteCounts c;
  const std::int64_t end = std::max<std::int64_t>(imagesize, 0);
  const std::uint64_t* const p_bits = placed_.get();
  const std::uint64_t* const c_bits = conflict_.get();
  const std::uint64_t* const v_bits = covered_.get();
  for (std::int64_t w = 0; w * 64 < end; ++w) {
    const std::uint64_t mask = mask_of(w, 0, end);
    const std::uint64_t placed = p_bits[w] & mask;
    c.of[static_cast<int>(ByteState::kReceived)] += popcount(placed & ~c_bits[w]);
    c.of[static_cast<int>(ByteState::kConflict)] += popcount(placed & c_bits[w]);
    c.of[static_cast<int>(ByteState::kLacked)] += popcount(~placed & v_bits[w] & mask);
  }
  c.of[static_cast<int>(ByteState::kUncovered)] =
      end - c[ByteState::kReceived] - c[ByteState::kConflict] - c[ByteState::kLacked];
  for (std::int64_t w = end / 64; w * 64 < touched_end_; ++w) {
    c.past_image_covered += popcount((p_bits[w] | v_bits[w]) & mask_of(w, end, touched_end_));
  }
  return c;
}

const FirstPlacement* ImageAccount::first_placements(std::int64_t first, std::int64_t end,
                                                     std::int64_t& n) const {
  const FirstPlacement* const begin = first_placements_.get();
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
  std::memcpy(values_.get() + first, bytes, static_cast<std::size_t>(count));
  std::uint64_t* const conflict = conflict_.get();
  const std::int64_t end = first + count;
  for (std::int64_t w = first / 64; w * 64 < end; ++w) conflict[w] &= ~mask_of(w, first, end);
}

}  // namespace imgrebuild::cover
