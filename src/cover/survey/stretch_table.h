// The stretches of a survey: the entries of each range, filed under it by a hash of the range
// as they are read, in order of the stretches' first entries; at most kMaxStretches
// (limits.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cover/survey/limits.h"
#include "cover/survey/verdict.h"
#include "entry/entry.h"

namespace imgrebuild::cover {

// Entries whose index and dump file name a stretch lists.
inline constexpr std::int32_t kEntriesListed = 8;

// The entries of one range, as the table keeps them.
struct StretchRecord {
  EntryRange range;
  Range derived;
  std::int32_t dumps;                   // its entries, one dump file each
  ListedEntry entries[kEntriesListed];  // the first of them
  std::int32_t last_entry;
  std::int32_t problem_count;
  std::int32_t sources;  // the last of its dump files kept as sources, -1 for none
  std::int32_t listed() const { return dumps < kEntriesListed ? dumps : kEntriesListed; }
};

class StretchTable {
 public:
  // Takes all its memory here (may throw std::bad_alloc); nothing later allocates.
  StretchTable();
  ~StretchTable();
  StretchTable(const StretchTable&) = delete;
  StretchTable& operator=(const StretchTable&) = delete;

  // The stretch of `range`, whose values are `derived`: the one met before, else a new one
  // without entries; -1 when the table has no room for another.
  std::int32_t find_or_add(const EntryRange& range, const Range& derived);
  // Files entry `i`, whose dump file is named `na`, under stretch `slot`.
  void file_entry(std::int32_t slot, std::int32_t i, const char* na);

  std::int32_t used() const { return used_; }
  StretchRecord& operator[](std::int32_t slot) { return records_[slot]; }
  const StretchRecord& operator[](std::int32_t slot) const { return records_[slot]; }

  // Forgets every stretch; clears only what was used.
  void reset();

 private:
  // The records are left unwritten until used (each written before it is read): the system
  // zeroes a page at its first touch, a clearing here would touch every page twice.
  std::unique_ptr<StretchRecord[]> records_;
  std::int32_t used_ = 0;
  // Stretch index + 1 by hash of the range, 0 for none: zero-filled by calloc, which takes
  // fresh pages from the system for a block this large and need not clear them.
  std::unique_ptr<std::int32_t[], void (*)(void*)> hash_;
  std::unique_ptr<char[]> names_;
  std::size_t names_used_ = 0;
};

}  // namespace imgrebuild::cover
