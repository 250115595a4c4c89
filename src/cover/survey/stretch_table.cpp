/*
 * Numbers entry ranges in the order they are first met, finding them again through a hash table
 * with linear probing. find_or_add() gives the slot under which file_entry() then lists entries,
 * their names copied into one shared buffer. reset() empties everything but keeps the memory.
 */
#include "cover/survey/stretch_table.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace imgrebuild::cover {
namespace {

constexpr std::int32_t kHashSlots = 2 * kMaxStretches;
constexpr std::size_t kNameBytes = std::size_t{1} << 20;

std::uint32_t first_slot(const EntryRange& range) { return hash_of(range) % kHashSlots; }

}  // namespace

StretchTable::StretchTable()
    : records_(new StretchRecord[kMaxStretches]),
      hash_(static_cast<std::int32_t*>(std::calloc(kHashSlots, sizeof(std::int32_t))), std::free),
      names_(new char[kNameBytes]) {
  if (!hash_) throw std::bad_alloc();
}

StretchTable::~StretchTable() = default;

std::int32_t StretchTable::find_or_add(const EntryRange& range, const Range& derived) {
  std::uint32_t h = first_slot(range);
  // A cell holds slot + 1 (slot 0 as 1), so 0 means free; at most half the cells fill, so probing
  // ends.
  for (; hash_[h] != 0; h = (h + 1) % kHashSlots) {
    if (records_[hash_[h] - 1].range == range) return hash_[h] - 1;
  }
  if (used_ == kMaxStretches) return -1;
  const std::int32_t slot = used_++;
  hash_[h] = slot + 1;
  StretchRecord& r = records_[slot];
  r.range = range;
  r.derived = derived;
  r.dumps = 0;
  r.problem_count = 0;
  r.sources = -1;
  return slot;
}

void StretchTable::file_entry(std::int32_t slot, std::int32_t i, const char* na) {
  StretchRecord& r = records_[slot];
  if (r.dumps < kEntriesListed) {
    ListedEntry& e = r.entries[r.dumps];
    e = {i, nullptr};
    const std::size_t name_bytes = std::strlen(na) + 1;
    // Without room for its name, the entry stays listed with a null one.
    if (names_used_ + name_bytes <= kNameBytes) {
      std::memcpy(names_.get() + names_used_, na, name_bytes);
      e.name = names_.get() + names_used_;
      names_used_ += name_bytes;
    }
  }
  ++r.dumps;
  r.last_entry = i;
}

void StretchTable::reset() {
  // Only the used slots of the hash table can be set: clear them by their ranges.
  for (std::int32_t k = 0; k < used_; ++k) {
    // Clearing runs to the next free cell, so no gap cuts a later record's cell off from its first
    // slot.
    for (std::uint32_t h = first_slot(records_[k].range); hash_[h] != 0; h = (h + 1) % kHashSlots) {
      hash_[h] = 0;
    }
  }
  used_ = 0;
  names_used_ = 0;
}

}  // namespace imgrebuild::cover
