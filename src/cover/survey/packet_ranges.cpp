/*
 * Turns packet flags into runs of consecutive numbers, writes a run as text and measures that
 * text.
 */
#include "cover/survey/packet_ranges.h"

namespace imgrebuild::cover {

std::int32_t collect_ranges(const std::uint8_t* flags, std::int32_t n, PacketRange* out) {
  std::int32_t count = 0;
  for (std::int32_t k = 0; k < n;) {
    if (flags[k] == 0) {
      ++k;
      continue;
    }
    const std::int32_t first = k;
    while (k < n && flags[k] != 0) ++k;
    // Flags 0,1,1,0,1 give {1,2} and {4,4}; k already stands one past the run.
    out[count++] = {first, k - 1};
  }
  return count;
}

void put_range(TextOut& out, const PacketRange& range) {
  if (range.first == range.last) {
    out.say("%d", range.first);
  } else {
    out.say("%d-%d", range.first, range.last);
  }
}

namespace {
int digits(std::int32_t v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}
}  // namespace

// Must change together with put_range(): 15-17 takes 2 + 1 + 2 = 5 characters.
int range_chars(const PacketRange& range) {
  return range.first == range.last ? digits(range.first)
                                   : digits(range.first) + 1 + digits(range.last);
}

}  // namespace imgrebuild::cover
