// The dump-line converter and the hex reader against the reference readings.
//
// Input: one line as the line reader gives it (cut at the first NUL and after 1999 characters).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dump/hex.h"
#include "dump/packet_line.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(bytes), size);
  line = line.substr(0, line.find('\0')).substr(0, 1999);

  for (const std::string& token : reference::tokens(line, ' ')) {
    const std::optional<std::uint32_t> expected = reference::hex(token);
    FUZZ_CHECK(imgrebuild::parse_hex(token) == expected);
    FUZZ_CHECK(imgrebuild::parse_hex_fast(token) == expected);
  }

  // Values left from an earlier line must never show through.
  std::uint32_t da[imgrebuild::kPacketValues];
  for (std::uint32_t& v : da) v = 0xDEADBEEF;
  const imgrebuild::LineKind kind = imgrebuild::convert_line(line, da);
  std::vector<std::uint32_t> ref_da;
  switch (reference::packet_line(line, ref_da)) {
    case reference::Kind::kSkipped:
      FUZZ_CHECK(kind == imgrebuild::LineKind::kSkipped);
      break;
    case reference::Kind::kNotImage:
      FUZZ_CHECK(kind == imgrebuild::LineKind::kNotImage);
      FUZZ_CHECK(da[0] == ref_da[0]);
      break;
    case reference::Kind::kPacket: {
      FUZZ_CHECK(kind == imgrebuild::LineKind::kPacket);
      for (int k = 0; k < imgrebuild::kPacketValues; ++k) FUZZ_CHECK(da[k] == ref_da[k]);
      const std::uint64_t composed =
          (std::uint64_t{ref_da[1]} << 16 | std::uint64_t{ref_da[2]} << 8 | ref_da[3]) &
          0xFFFFFFFFU;
      const std::int64_t expected = composed >= 0x80000000U
                                        ? static_cast<std::int64_t>(composed) - (std::int64_t{1} << 32)
                                        : static_cast<std::int64_t>(composed);
      FUZZ_CHECK(imgrebuild::packet_number(da) == expected);
      break;
    }
  }
  return 0;
}
