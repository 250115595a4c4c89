// Where a packet's payload goes in the image.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dump/packet_line.h"
#include "entry/entry.h"

namespace imgrebuild {

// The packet number that a composed number stands for: `composed` modulo `mcomsize`, for
// 0 <= composed and 1 <= mcomsize <= kMaxPackets. In 32 bits, and without a division for the
// common number that is already below `mcomsize`.
inline std::int32_t reduce_packet_number(std::int32_t composed, std::int64_t mcomsize) {
  const auto n = static_cast<std::uint32_t>(composed);
  const auto m = static_cast<std::uint32_t>(mcomsize);
  return static_cast<std::int32_t>(n < m ? n : n % m);
}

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

// Stores the payload bytes (the low 8 bits of values 5, 6, ...) at the positions of
// payload_span(); the rest of the payload is skipped. With 0 <= PN < mcomsize and a range that
// fits the image, every position written lies inside it.
inline void place_payload(std::uint8_t* image, const Range& range, std::int32_t PN,
                          const PacketValues& values) {
  const PayloadSpan span = payload_span(range, PN);
  std::uint8_t* const out = image + span.first;
  if (span.count == kPayloadBytes) {
    // A whole packet: a copy of fixed size, which the compiler turns into a few moves.
    std::memcpy(out, values.payload(), kPayloadBytes);
  } else {
    std::memcpy(out, values.payload(), static_cast<std::size_t>(span.count));
  }
}

// Asks the processor to fetch, for writing, the image's cache lines that place_payload() with
// the same arguments will write; changes nothing.
inline void prefetch_payload(const std::uint8_t* image, const Range& range, std::int32_t PN) {
  const PayloadSpan span = payload_span(range, PN);
  const std::uint8_t* const first = image + span.first;
  constexpr std::int64_t kCacheLine = 64;
  for (std::int64_t at = 0; at < span.count + kCacheLine - 1; at += kCacheLine) {
    __builtin_prefetch(first + at, 1);
  }
}

}  // namespace imgrebuild
