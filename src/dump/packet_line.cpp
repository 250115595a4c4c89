#include "dump/packet_line.h"

#include <optional>

#include "dump/hex.h"
#include "job/text.h"

namespace imgrebuild {
namespace {

bool is_image_id(std::uint32_t id) { return id == 0xC0 || id == 0xC1; }

}  // namespace

LineKind convert_line(std::string_view line, std::uint32_t (&da)[kPacketValues]) {
  for (int k = 0; k < kPacketValues; ++k) {
    const std::string_view token = next_token(line, ' ');
    if (token.empty()) return LineKind::kSkipped;
    const std::optional<std::uint32_t> value = parse_hex_fast(token);
    if (!value) return LineKind::kSkipped;
    da[k] = *value;
    if (k == 0 && !is_image_id(da[0])) return LineKind::kNotImage;
  }
  return LineKind::kPacket;
}

}  // namespace imgrebuild
