// Where a packet's payload goes in the image.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dump/packet_line.h"
#include "entry/entry.h"

namespace imgrebuild {

// Stores the low 8 bits of payload values `da[5]`, `da[6]`, ... at image positions from
// base + PN * 163 upward, as far as `limit` inclusive: the byte at `limit`, the first one after
// the entry's pages, is written too, and the rest of the payload is skipped. With
// 0 <= PN < mcomsize and a range that fits the image, every position written lies inside it.
inline void place_payload(std::uint8_t* image, const Range& range, std::int32_t PN,
                          const std::uint32_t (&da)[kPacketValues]) {
  const std::int64_t first = range.base + std::int64_t{PN} * kPayloadBytes;
  const std::int64_t count = std::min(kPayloadBytes, range.limit - first + 1);
  std::uint8_t* out = image + first;
  for (std::int64_t n = 0; n < count; ++n) {
    out[n] = static_cast<std::uint8_t>(da[kFirstPayloadValue + n]);
  }
}

}  // namespace imgrebuild
