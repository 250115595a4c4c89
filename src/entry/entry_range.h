// The range an entry line states: from page SP of sector SSC to page EP of sector ESC, both
// included. Entries of equal ranges are one stretch, wherever they stand in the job file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgrebuild {

struct EntryRange {
  std::int32_t SSC, SP, ESC, EP;  // no initializers: tables of entries stay unwritten until used

  friend bool operator==(const EntryRange& a, const EntryRange& b) {
    return a.SSC == b.SSC && a.SP == b.SP && a.ESC == b.ESC && a.EP == b.EP;
  }
  friend bool operator!=(const EntryRange& a, const EntryRange& b) { return !(a == b); }
};

// The hash of the four numbers (base/hash.h): equal ranges hash alike.
std::uint64_t hash_of(const EntryRange& range);

// Room for the longest range text, "-2147483648:-2147483648--2147483648:-2147483648", and a NUL.
inline constexpr std::size_t kRangeTextBytes = 48;

// A range written "SSC:SP-ESC:EP" in decimal, as requests ask for it and reports show it.
struct RangeText {
  char text[kRangeTextBytes];
  const char* c_str() const { return text; }
};

// The text of `range`; allocates nothing.
RangeText range_text(const EntryRange& range);

// Writes "SSC:SP-ESC:EP" of the four numbers in decimal into `text` (`size` bytes), cut to fit
// with its NUL; returns its length. The one rule of a range's text, range_text()'s too.
std::size_t write_range_text(char* text, std::size_t size, std::int64_t SSC, std::int64_t SP,
                             std::int64_t ESC, std::int64_t EP);

}  // namespace imgrebuild
