/*
 * Keeps a record for each position whose placements differ and finds it by hashing the position,
 * stepping on to the next slot on a collision. open() begins a record, add() tallies later
 * placements in it, and majority() weighs the tallies. Records are not removed singly, so a search
 * may stop at the first empty slot.
 */
#include "cover/survey/disputes.h"

#include "base/image.h"

namespace imgrebuild::cover {
namespace {

// Twice the slots that kMax disputes can fill, so a search always meets an empty one.
constexpr std::int64_t kSlots = 2 * Disputes::kMax;
static_assert((kSlots & (kSlots - 1)) == 0, "the index is searched by a mask");
constexpr std::size_t kIndexAt =
    static_cast<std::size_t>(Disputes::kMax) * sizeof(Disputes::Dispute);

std::int64_t hash_slot(std::int64_t p) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(p) * 0x9E3779B97F4A7C15u) >> 43) &
         (kSlots - 1);
}

}  // namespace

// Copies of values past the kept ones weigh against the best: 3 and 1 give the first value, but 2
// and 1 with 1 other give -1, as 4 is not more than 4.
int Disputes::Dispute::majority() const {
  int best = 0;
  for (int v = 1; v < n; ++v) best = copies[v] > copies[best] ? v : best;
  return 2 * std::int64_t{copies[best]} > total() ? best : -1;
}

Disputes::Disputes()
    : memory_(kIndexAt + static_cast<std::size_t>(kSlots) * sizeof(std::int32_t)),
      disputes_(reinterpret_cast<Dispute*>(memory_.get())),
      index_(reinterpret_cast<std::int32_t*>(memory_.get() + kIndexAt)),
      first_values_(new std::uint8_t[kImageBytes]) {}

void Disputes::reset() {
  // Each dispute's slot lies on from its hash, past slots cleared before it.
  for (std::int64_t k = 0; k < used_; ++k) {
    std::int64_t h = hash_slot(disputes_[k].position);
    while (index_[h] != k + 1) h = (h + 1) & (kSlots - 1);
    index_[h] = 0;
  }
  used_ = 0;
  lost_ = 0;
}

std::int64_t Disputes::slot(std::int64_t p) const {
  std::int64_t h = hash_slot(p);
  while (index_[h] != 0 && disputes_[index_[h] - 1].position != p) h = (h + 1) & (kSlots - 1);
  return h;
}

Disputes::Dispute* Disputes::find(std::int64_t p) const {
  const std::int32_t n = index_[slot(p)];
  return n == 0 ? nullptr : &disputes_[n - 1];
}

// A placement that is no copy still records a new value, with 0 copies.
void Disputes::add(Dispute& d, std::uint8_t value, bool copy) {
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

// Position p must have no record yet. Its first value is kept before the table is found full, so
// first_value() answers for lost disputes too.
void Disputes::open(std::int64_t p, Held before, std::uint8_t now, bool copy) {
  first_values_[p] = before.value;
  if (used_ == kMax) {
    ++lost_;
    return;
  }
  const std::int64_t s = slot(p);
  Dispute& d = disputes_[used_];
  index_[s] = static_cast<std::int32_t>(++used_);
  d.position = p;
  d.others = 0;
  d.n = 2;
  d.value[0] = before.value;
  d.copies[0] = static_cast<std::uint16_t>(before.copies);
  d.value[1] = now;
  d.copies[1] = copy ? 1 : 0;
}

}  // namespace imgrebuild::cover
