// Where a packet's payload goes in the image.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dump/packet_line.h"
#include "entry/entry.h"

namespace imgrebuild {

// The image positions that packet `PN`'s payload reaches: `count` bytes from `first` =
// base + PN * 163, as far as `limit` inclusive (the byte at `limit`, the first one after the
// entry's pages, is reached too). With 0 <= PN < mcomsize, count is 1 to 163.
struct PayloadSpan {
  std::int64_t first;
  std::int64_t count;
};
inline PayloadSpan payload_span(const Range& range, std::int32_t PN) {
  const std::int64_t first = range.base + std::int64_t{PN} * kPayloadBytes;
  return {first, std::min(kPayloadBytes, range.limit - first + 1)};
}

// Stores the low 8 bits of payload values `da[5]`, `da[6]`, ... at the positions of
// payload_span(); the rest of the payload is skipped. With 0 <= PN < mcomsize and a range that
// fits the image, every position written lies inside it.
inline void place_payload(std::uint8_t* image, const Range& range, std::int32_t PN,
                          const std::uint32_t (&da)[kPacketValues]) {
  const PayloadSpan span = payload_span(range, PN);
  std::uint8_t* out = image + span.first;
  for (std::int64_t n = 0; n < span.count; ++n) {
    out[n] = static_cast<std::uint8_t>(da[kFirstPayloadValue + n]);
  }
}

}  // namespace imgrebuild
