// One line of a dump file: an ID, a three-byte packet number, an unused byte, 163 payload bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace imgrebuild {

// Values of a packet line by position: `da[0]` the ID, `da[1]` to `da[3]` the packet number
// (most significant first), `da[4]` unused, `da[5]` to `da[167]` the payload.
inline constexpr int kPacketValues = 168;
inline constexpr int kFirstPayloadValue = 5;

enum class LineKind {
  kPacket,    // all 168 values converted and the ID is image data
  kSkipped,   // not a packet: too few values, or one that does not convert
  kNotImage,  // the first value converted to an ID other than 0xC0 or 0xC1
};

// Converts the first 168 blank-separated values of `line` into `da`; values after them are
// ignored. The ID is tested first: a first value that converts and is not image data gives
// kNotImage (with the ID in `da[0]`) whatever follows it. On kPacket `da` holds this line's 168
// values; every one was written by this call, so nothing carries over from an earlier line.
// Never allocates.
LineKind convert_line(std::string_view line, std::uint32_t (&da)[kPacketValues]);

// The packet number of a converted line: `da[1]` << 16 | `da[2]` << 8 | `da[3]` in 32 bits,
// values above 0xFF reaching into the next byte's bits. Negative when bit 31 ends up set.
inline std::int32_t packet_number(const std::uint32_t (&da)[kPacketValues]) {
  return static_cast<std::int32_t>((da[1] << 16) | (da[2] << 8) | da[3]);
}

}  // namespace imgrebuild
