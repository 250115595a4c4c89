// The values that imgcover's flags take: numbers, seconds, page ranges and the budget, each read
// whole from its text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cover/report/page_ranges.h"

namespace imgrebuild::cover {

// A decimal number from `min` to `max`, all of `text`; false when `text` is none.
bool read_number(const char* text, std::int64_t min, std::int64_t max, std::int64_t& n);

// Seconds as "2", "0.5" or "1.25": at most 86400 with at most 3 decimals, in milliseconds;
// false when `value` is not such a number.
bool read_seconds(const char* value, std::int64_t& ms);

// "SSC:SP-ESC:EP" ranges parted by commas, as absolute pages (sector * 1024 + page), at most
// `max` of them; returns an empty string, or what is wrong with them (naming the option --first).
std::string read_page_ranges(const char* value, std::int32_t max, std::vector<PageRange>& ranges);

// CHARS or CHARS,LINES of --budget, CHARS from `min_chars` to 1000000, LINES from 1 to 1000000
// (0 when not given); false when `value` is not that.
bool read_budget(const char* value, std::int64_t min_chars, std::int64_t& chars,
                 std::int64_t& lines);

}  // namespace imgrebuild::cover
