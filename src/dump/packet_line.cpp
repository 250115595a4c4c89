#include "dump/packet_line.h"

#include <cstddef>
#include <optional>

#include "dump/hex.h"
#include "base/text.h"

namespace imgrebuild {
namespace {

bool is_image_id(std::uint32_t id) { return id == 0xC0 || id == 0xC1; }

// The length of a packet line as the sender writes it: 168 values of two hex digits, a blank
// between each two.
constexpr std::size_t kCommonLength = 3 * kPacketValues - 1;

// Converts a line of the common shape, in which every one of the first 168 values is two hex
// digits with one blank after it (after the last: the end of the line, or a blank before
// values that are ignored). Returns false, with `da` partly written, for any other line; the
// values it gives are the ones the token-by-token conversion gives for such a line.
bool convert_common_shape(std::string_view line, std::uint32_t (&da)[kPacketValues]) {
  if (line.size() < kCommonLength) return false;
  if (line.size() > kCommonLength && line[kCommonLength] != ' ') return false;
  const char* const text = line.data();
  unsigned pairs = 0;  // every value or-ed in: kNotTwoDigits is set in it after a bad one
  unsigned gaps = 0;   // every separator xor-ed with a blank and or-ed in: 0 while all are blanks
  constexpr int kLast = kPacketValues - 1;
  for (int k = 0; k < kLast; ++k) {
    pairs |= da[k] = two_hex_digits(text + 3 * k);
    gaps |= static_cast<unsigned char>(text[3 * k + 2] ^ ' ');
  }
  pairs |= da[kLast] = two_hex_digits(text + 3 * kLast);
  return (pairs & kNotTwoDigits) == 0 && gaps == 0;
}

}  // namespace

LineKind convert_line(std::string_view line, std::uint32_t (&da)[kPacketValues]) {
  if (!convert_common_shape(line, da)) {
    // Any other shape: blank-separated tokens read one by one as "%x" reads them.
    for (int k = 0; k < kPacketValues; ++k) {
      const std::string_view token = next_token(line, ' ');
      if (token.empty()) return LineKind::kSkipped;
      const std::optional<std::uint32_t> value = parse_hex_fast(token);
      if (!value) return LineKind::kSkipped;
      da[k] = *value;
      if (k == 0 && !is_image_id(da[0])) return LineKind::kNotImage;
    }
  }
  return is_image_id(da[0]) ? LineKind::kPacket : LineKind::kNotImage;
}

}  // namespace imgrebuild
