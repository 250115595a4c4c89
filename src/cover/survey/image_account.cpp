#include "cover/survey/image_account.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "entry/entry.h"

namespace imgrebuild::cover {
namespace {

constexpr std::int64_t kWords = (kImageBytes + 63) / 64;
constexpr std::size_t kWordsBytes = static_cast<std::size_t>(kWords) * 2 * sizeof(std::uint64_t);
constexpr std::size_t kValuesAt = kWordsBytes;
constexpr std::size_t kPlacementsAt = (kValuesAt + kImageBytes + 63) / 64 * 64;
// The counts of copies and the settled bits, apart in small pages: a few bytes here and there
// are written (where passes overlap), and a huge page would be taken whole for each.
constexpr std::size_t kSettledAt = (kImageBytes + 63) / 64 * 64;
constexpr std::size_t kSparseBytes = kSettledAt + static_cast<std::size_t>(kWords) * 8;
constexpr std::size_t kMemoryBytes =
    kPlacementsAt + ImageAccount::kMaxFirstPlacements * sizeof(FirstPlacement);
constexpr std::int64_t kDisputeSlots = 2 * ImageAccount::kMaxDisputes;
static_assert((kDisputeSlots & (kDisputeSlots - 1)) == 0, "the index is searched by a mask");
constexpr std::uint64_t kAll = ~std::uint64_t{0};
// The counts of copies by blocks of 4 KiB, a bit each: those written since the last reset.
constexpr std::int64_t kCountBlocks = (kImageBytes >> 12) + 1;
constexpr std::int64_t kCountBlockWords = (kCountBlocks + 63) / 64;

// A position's copies as its count byte holds them: 0 (as the system's fresh pages give it) one
// copy, n n + 1 copies up to 255, 0xFF no copy (placed by a dump file already counted).
constexpr std::uint8_t kNoCopy = 0xFF;
std::int32_t copies_of(std::uint8_t count) { return count == kNoCopy ? 0 : count + 1; }
// One copy more: no copy wraps to one, 255 copies stay.
std::uint8_t one_more(std::uint8_t count) {
  return static_cast<std::uint8_t>(count + (count != 0xFE ? 1 : 0));
}
// The same for `n` counts, in a loop the compiler makes vector code of (a whole packet mostly).
void one_more_each(std::uint8_t* counts, std::int64_t n) {
  if (n == kPayloadBytes) {
    for (int i = 0; i < kPayloadBytes; ++i) counts[i] = one_more(counts[i]);
    return;
  }
  for (std::int64_t i = 0; i < n; ++i) counts[i] = one_more(counts[i]);
}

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

std::int64_t hash_slot(std::int64_t p) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(p) * 0x9E3779B97F4A7C15u) >> 43) &
         (kDisputeSlots - 1);
}

}  // namespace

// A byte in dispute: its values, the distinct copies of each (saturating), and the copies of
// values past the kept ones.
struct ImageAccount::Dispute {
  std::int64_t position;
  std::uint16_t copies[kMaxValues];
  std::uint16_t others;
  std::uint8_t value[kMaxValues];
  std::uint8_t n;
  std::int64_t total() const {
    std::int64_t t = others;
    for (int k = 0; k < n; ++k) t += copies[k];
    return t;
  }
};

void ImageAccount::many_copies() { advise_huge_pages(sparse_.get(), kSparseBytes); }

ImageAccount::ImageAccount()
    : memory_(kMemoryBytes),
      words_(reinterpret_cast<std::uint64_t*>(memory_.get())),
      values_(memory_.get() + kValuesAt),
      sparse_(kSparseBytes, false),
      counts_(sparse_.get()),
      count_blocks_(new std::uint64_t[kCountBlockWords]()),
      settled_(reinterpret_cast<std::uint64_t*>(sparse_.get() + kSettledAt)),
      first_placements_(reinterpret_cast<FirstPlacement*>(memory_.get() + kPlacementsAt)),
      dispute_memory_(static_cast<std::size_t>(kMaxDisputes) * sizeof(Dispute) +
                      static_cast<std::size_t>(kDisputeSlots) * sizeof(std::int32_t)),
      disputes_(reinterpret_cast<Dispute*>(dispute_memory_.get())),
      dispute_index_(reinterpret_cast<std::int32_t*>(
          dispute_memory_.get() + static_cast<std::size_t>(kMaxDisputes) * sizeof(Dispute))),
      first_values_(new std::uint8_t[kImageBytes]) {}

void ImageAccount::reset() {
  // The values need no clearing: only placed positions are read. The counts are cleared where
  // they were written: most positions have one copy, which their untouched zero says.
  const auto words = static_cast<std::size_t>((touched_end_ + 63) / 64);
  std::memset(words_, 0, words * 2 * 8);
  if (any_settled_) std::memset(settled_, 0, words * 8);
  any_settled_ = false;
  for (std::int64_t w = 0; w < kCountBlockWords; ++w) {
    for (std::uint64_t bits = count_blocks_[w]; bits != 0; bits &= bits - 1) {
      const std::int64_t block = w * 64 + __builtin_ctzll(bits);
      const std::int64_t from = block << 12;
      std::memset(counts_ + from, 0,
                  static_cast<std::size_t>(
                      std::min<std::int64_t>(std::int64_t{1} << 12, kImageBytes - from)));
    }
    count_blocks_[w] = 0;
  }
  // Each dispute's slot lies on from its hash, past slots cleared before it.
  for (std::int64_t k = 0; k < disputes_used_; ++k) {
    std::int64_t h = hash_slot(disputes_[k].position);
    while (dispute_index_[h] != k + 1) h = (h + 1) & (kDisputeSlots - 1);
    dispute_index_[h] = 0;
  }
  disputes_used_ = 0;
  disputes_lost_ = 0;
  first_placements_used_ = 0;
  attribution_lost_ = 0;
  touched_end_ = 0;
}

std::int64_t ImageAccount::dispute_slot(std::int64_t p) const {
  std::int64_t h = hash_slot(p);
  while (dispute_index_[h] != 0 && disputes_[dispute_index_[h] - 1].position != p) {
    h = (h + 1) & (kDisputeSlots - 1);
  }
  return h;
}

ImageAccount::Dispute* ImageAccount::dispute_of(std::int64_t p) const {
  const std::int32_t n = dispute_index_[dispute_slot(p)];
  return n == 0 ? nullptr : &disputes_[n - 1];
}

void ImageAccount::add_to_dispute(Dispute& d, std::uint8_t value, bool copy) {
  const std::uint16_t add = copy ? 1 : 0;
  for (int k = 0; k < d.n; ++k) {
    if (d.value[k] == value) {
      if (d.copies[k] < 0xFFFF) d.copies[k] = static_cast<std::uint16_t>(d.copies[k] + add);
      return;
    }
  }
  if (d.n < kMaxValues) {
    d.value[d.n] = value;
    d.copies[d.n++] = add;
  } else if (d.others < 0xFFFF) {
    d.others = static_cast<std::uint16_t>(d.others + add);
  }
}

void ImageAccount::open_dispute(std::int64_t p, std::uint8_t before, std::int32_t copies,
                                std::uint8_t now, bool copy) {
  if (disputes_used_ == kMaxDisputes) {
    ++disputes_lost_;
    return;
  }
  const std::int64_t slot = dispute_slot(p);
  Dispute& d = disputes_[disputes_used_];
  dispute_index_[slot] = static_cast<std::int32_t>(++disputes_used_);
  d.position = p;
  d.others = 0;
  d.n = 2;
  d.value[0] = before;
  d.copies[0] = static_cast<std::uint16_t>(copies);
  d.value[1] = now;
  d.copies[1] = copy ? 1 : 0;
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
  // The common case, the packet's bytes new: copied, and marked placed in the words just read;
  // their counts say one copy untouched.
  if (count == kPayloadBytes) {
    std::memcpy(values_ + first, bytes, kPayloadBytes);
  } else {
    std::memcpy(values_ + first, bytes, static_cast<std::size_t>(count));
  }
  if (!supplier.copy) no_copy(first, end);
  for (std::int64_t w = span.w0; w <= span.w1; ++w) {
    words_[2 * w] |= span.mask(w);
    words_[2 * w + 1] &= ~span.mask(w);
  }
  note_first_placement(first, count, supplier);
}

// Position p, placed before with `value` (its count of agreeing copies `count`), receives `now`
// from `supplier`: one more copy of an agreeing value, of a value in dispute, or a dispute begun.
void ImageAccount::place_again(std::int64_t p, std::uint8_t value, std::uint8_t& count,
                               std::uint8_t now, const Supplier& supplier) {
  const bool agreeing = supplier.copy && !supplier.repeat;
  std::uint64_t& word = words_[2 * (p >> 6) + 1];
  const std::uint64_t b = std::uint64_t{1} << (p & 63);
  if ((word & b) != 0) {
    Dispute* d = dispute_of(p);
    if (d != nullptr) add_to_dispute(*d, now, value == now ? agreeing : supplier.copy);
  } else if (value == now) {
    if (!agreeing) return;
    count = one_more(count);
    mark_counts(p, p + 1);
  } else {
    word |= b;
    first_values_[p] = value;
    open_dispute(p, value, copies_of(count), now, supplier.copy);
  }
}

void ImageAccount::mark_counts(std::int64_t first, std::int64_t end) {
  for (std::int64_t block = first >> 12; block <= (end - 1) >> 12; ++block) {
    count_blocks_[block >> 6] |= std::uint64_t{1} << (block & 63);
  }
}

void ImageAccount::no_copy(std::int64_t first, std::int64_t end) {
  std::memset(counts_ + first, kNoCopy, static_cast<std::size_t>(end - first));
  mark_counts(first, end);
}

// A packet some of whose positions were placed before: a difference there is news.
void ImageAccount::place_in_part(std::int64_t first, std::int64_t count, const std::uint8_t* bytes,
                                 const Supplier& supplier) {
  std::uint8_t* const values = values_ + first;
  std::uint8_t* const counts = counts_ + first;
  const auto size = static_cast<std::size_t>(count);
  const SpanWords span(first, first + count);
  bool all_placed = true;
  std::uint64_t disputed = 0;
  for (std::int64_t w = span.w0; w <= span.w1; ++w) {
    all_placed &= (words_[2 * w] & span.mask(w)) == span.mask(w);
    disputed |= words_[2 * w + 1] & span.mask(w);
  }
  if (all_placed && disputed == 0 && std::memcmp(values, bytes, size) == 0) {
    // The common case of a later pass: every byte one more agreeing copy.
    if (!supplier.copy || supplier.repeat) return;
    one_more_each(counts, count);
    mark_counts(first, first + count);
    return;
  }
  // Byte by byte, the new ones in runs. A run is marked after the bytes of it were looked at, so
  // that a position's second bit still means covered there.
  std::int64_t run = -1;
  for (std::int64_t i = 0; i <= count; ++i) {
    const std::int64_t p = first + i;
    const bool fresh = i < count && !bit(words_[2 * (p >> 6)], p);
    if (fresh && run < 0) run = i;
    if (!fresh && run >= 0) {
      set_placed_run(first + run, i - run, supplier);
      if (!supplier.copy) no_copy(first + run, first + i);
      run = -1;
    }
    if (i < count && !fresh) place_again(p, values[i], counts[i], bytes[i], supplier);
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

// Pages: four words each; those all received (nearly all) take one look.
void ImageAccount::count_pages(std::int64_t end, ByteCounts& c) const {
  static_assert(kPageBytes == 4 * 64, "a page's positions are four words");
  for (std::int64_t first = 0; first < end; first += kPageBytes) {
    const std::int64_t last = std::min(end, first + kPageBytes);
    const std::int64_t w = first / 64;
    ByteState s = ByteState::kReceived;
    if (last - first < kPageBytes ||
        (words_[2 * w] & words_[2 * w + 2] & words_[2 * w + 4] & words_[2 * w + 6]) != kAll ||
        (words_[2 * w + 1] | words_[2 * w + 3] | words_[2 * w + 5] | words_[2 * w + 7]) != 0) {
      const unsigned in = states_in(first, last);
      s = (in & bit_of(ByteState::kConflict)) != 0    ? ByteState::kConflict
          : (in & bit_of(ByteState::kLacked)) != 0    ? ByteState::kLacked
          : (in & bit_of(ByteState::kUncovered)) != 0 ? ByteState::kUncovered
                                                      : ByteState::kReceived;
    }
    ++c.pages[static_cast<int>(s)];
    if (s == ByteState::kReceived && c.settled > 0 && any_settled(first, last)) ++c.pages_settled;
  }
  for (std::int64_t w = end / 64; w * 64 < touched_end_; ++w) {
    c.past_image_covered +=
        popcount((words_[2 * w] | words_[2 * w + 1]) & mask_of(w, end, touched_end_));
  }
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
  for (std::int64_t k = 0; k < disputes_used_; ++k) {
    const std::int64_t p = disputes_[k].position;
    if (p < end && settled(p)) ++c.settled;
  }
  count_pages(end, c);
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

std::int64_t ImageAccount::settle(bool keep_conflicts) {
  if (keep_conflicts) return 0;
  std::int64_t settled = 0;
  for (std::int64_t k = 0; k < disputes_used_; ++k) {
    const Dispute& d = disputes_[k];
    const std::int64_t p = d.position;
    if (!bit(words_[2 * (p >> 6) + 1], p)) continue;  // settled before
    int best = 0;
    for (int v = 1; v < d.n; ++v) best = d.copies[v] > d.copies[best] ? v : best;
    if (2 * std::int64_t{d.copies[best]} <= d.total()) continue;
    settle_to(p, d.value[best]);
    ++settled;
  }
  return settled;
}

void ImageAccount::settle_to(std::int64_t p, std::uint8_t value) {
  any_settled_ = true;
  values_[p] = value;
  words_[2 * (p >> 6) + 1] &= ~(std::uint64_t{1} << (p & 63));
  settled_[p >> 6] |= std::uint64_t{1} << (p & 63);
}

// The bits are looked at only where some are set: untouched, they cost no page fault.
bool ImageAccount::settled(std::int64_t p) const {
  return any_settled_ && bit(settled_[p >> 6], p);
}

bool ImageAccount::any_settled(std::int64_t first, std::int64_t end) const {
  if (!any_settled_ || first >= end) return false;
  const SpanWords span(first, end);
  std::uint64_t bits = 0;
  for (std::int64_t w = span.w0; w <= span.w1; ++w) bits |= settled_[w] & span.mask(w);
  return bits != 0;
}

std::int32_t ImageAccount::copies(std::int64_t p) const {
  const std::uint64_t* const pair = words_ + 2 * (p >> 6);
  if (!bit(pair[0], p)) return 0;
  if (bit(pair[1], p) || settled(p)) {
    const Dispute* d = dispute_of(p);
    return d == nullptr ? 0 : static_cast<std::int32_t>(std::min<std::int64_t>(d->total(), 0xFFFF));
  }
  return copies_of(counts_[p]);
}

int ImageAccount::candidates(std::int64_t p, std::uint8_t* value, std::int32_t* copies) const {
  const std::uint64_t* const pair = words_ + 2 * (p >> 6);
  if (!bit(pair[0], p) || (!bit(pair[1], p) && !settled(p))) return 0;
  const Dispute* d = dispute_of(p);
  if (d == nullptr) return 0;
  for (int k = 0; k < d->n; ++k) {
    value[k] = d->value[k];
    copies[k] = d->copies[k];
  }
  return d->n;
}

std::int64_t ImageAccount::disputed_at(std::int64_t k) const { return disputes_[k].position; }

}  // namespace imgrebuild::cover
