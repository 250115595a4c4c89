// One line of a dump file: an ID, a three-byte packet number, an unused byte, 163 payload bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/line_reader.h"

namespace imgrebuild {

// A packet line holds 168 values: the ID, the packet number in three values (most significant
// first), an unused value, and the payload.
inline constexpr int kPacketValues = 168;
inline constexpr int kFirstPayloadValue = 5;

// The sender writes every value as two hex digits with one blank between each two: 503
// characters.
inline constexpr std::size_t kSenderLineChars = 3 * kPacketValues - 1;

// The values of a converted packet line.
struct PacketValues {
  // The values before the payload, whole: `da[0]` the ID, `da[1]` to `da[3]` the packet number,
  // `da[4]` unused.
  std::uint32_t da[kFirstPayloadValue];
  // The low 8 bits of every value by position, all that a payload value gives the image; the
  // payload is `bytes[5]` to `bytes[167]`.
  alignas(16) std::uint8_t bytes[kPacketValues];

  const std::uint8_t* payload() const { return bytes + kFirstPayloadValue; }
};

// Why a line of a dump file gives no packet. convert_line() gives the first three; the dump
// reader the last, for a line of 168 values whose packet number composes negative (a value
// beyond a byte reaching bit 31, as "C0 8000 00 00 ...").
enum class SkipReason {
  kTooFewValues,          // fewer than 168 blank-separated values
  kNotHex,                // a value that is no hexadecimal number
  kOtherSeparator,        // values parted by something other than blanks (a tab, say)
  kNegativePacketNumber,  // a whole line of values, but packet_number() is negative
};

enum class LineKind {
  kPacket,    // all 168 values converted and the ID is image data
  kSkipped,   // not a packet: too few values, or one that does not convert
  kNotImage,  // the first value converted to an ID other than 0xC0 or 0xC1
};

// Converts the first 168 blank-separated values of `line` into `values`; values after them are
// ignored. The ID is tested first: a first value that converts and is not image data gives
// kNotImage (with the ID in `da[0]`) whatever follows it. On kPacket `values` holds this line's
// 168 values; every one was written by this call, so nothing carries over from an earlier line.
// Never allocates.
LineKind convert_line(std::string_view line, PacketValues& values);

// convert_line(), which on kSkipped also sets `why`: kNotHex when a token does not read as a
// number (unless it is white space alone), else kOtherSeparator when the line holds white space
// other than blanks (a tab), else kTooFewValues. A line cut after its 1999th character or at a
// NUL has lost the values after the cut.
LineKind convert_line(std::string_view line, PacketValues& values, SkipReason& why);

// The packet number of a converted line: `da[1]` << 16 | `da[2]` << 8 | `da[3]` in 32 bits,
// values above 0xFF reaching into the next byte's bits. Negative when bit 31 ends up set.
inline std::int32_t packet_number(const PacketValues& values) {
  return static_cast<std::int32_t>((values.da[1] << 16) | (values.da[2] << 8) | values.da[3]);
}

// A converter of the sender's shape: takes the 503 characters at `text`; when they are 168
// values of two hex digits (either case) with one blank between each two, stores the values
// and returns true, else returns false with `values` partly written.
using SenderShapeConverter = bool (*)(const char* text, PacketValues& values);

// The portable converter, one table look-up for each pair of digits.
bool convert_sender_shape_table(const char* text, PacketValues& values);

// The SIMD converters: 16 values at a time in SSSE3, 32 in AVX2, 64 in AVX-512 VBMI.
enum class Simd { kSsse3, kAvx2, kAvx512Vbmi };

// The SIMD converter of that width, which gives the same result as the table's on every text,
// or nullptr where this processor or this build lacks it.
SenderShapeConverter simd_sender_shape_converter(Simd width);

// The environment variable that forces one converter for a whole run: "table", "ssse3", "avx2"
// or "avx512vbmi". Unset or empty, the widest converter the processor runs is taken; so it is
// when the variable names a width that the processor or the build lacks. A value that names no
// converter at all is a mistake that the programs refuse to run with (SimdChoice::known).
inline constexpr const char* kSimdVariable = "IMGREBUILD_SIMD";

// The converter that convert_line() and the dump reader use.
struct SimdChoice {
  const char* name;              // "table", "ssse3", "avx2" or "avx512vbmi"
  SenderShapeConverter convert;  // the converter of that name
  const char* requested;         // the value of IMGREBUILD_SIMD, nullptr when unset or empty
  bool as_requested;             // false when `requested` is not what is in use
  bool known;                    // false when `requested` names no converter (the widest is
                                 // then in use, for code that does not refuse it)
};

// Chosen on the first call from the processor and IMGREBUILD_SIMD, and the same ever after.
// Allocates nothing.
const SimdChoice& simd_choice();

// The kind of a line that a converter of the sender's shape has converted: kPacket or
// kNotImage, by its ID.
inline LineKind sender_line_kind(const PacketValues& values) {
  return values.da[0] == 0xC0 || values.da[0] == 0xC1 ? LineKind::kPacket : LineKind::kNotImage;
}

}  // namespace imgrebuild
