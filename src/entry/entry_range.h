// The range an entry line states: from page SP of sector SSC to page EP of sector ESC, both
// included. Entries of equal ranges are one stretch, wherever they stand in the job file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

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

// Pages `first` to `last`, both included, counted from page 0 of sector 0.
struct AbsolutePages {
  std::int64_t first, last;
};

// Reads "SSC:SP-ESC:EP" as the request lines write it: four decimal numbers of digits alone, SP
// and EP below kSectorPages, SSC and ESC at most `max_sector` (at most 2^32 - 1), the end not
// before the start. Returns the pages, or nothing when `text` is not such a range.
std::optional<AbsolutePages> read_range_text(std::string_view text, std::int64_t max_sector);

}  // namespace imgrebuild
