// One line of a dump file, converted.
#include "dump/packet_line.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace imgrebuild {
namespace {

TEST(PacketLine, PacketNumberOrsItsThreeValues) {
  const struct {
    std::uint32_t high, middle, low;
    std::int32_t PN;
  } cases[] = {
      {0x00, 0x00, 0x00, 0},
      {0x01, 0x02, 0x03, 0x010203},
      {0x00, 0x01, 0x1FF, 0x1FF},          // the low value reaches into the middle byte
      {0x01, 0x1FF, 0x00, 0x01FF00},       // the middle one into the high byte
      {0x8000, 0x00, 0x01, -2147483647},   // bit 31 set
  };
  for (const auto& c : cases) {
    std::uint32_t da[kPacketValues] = {0xC0, c.high, c.middle, c.low};
    EXPECT_EQ(packet_number(da), c.PN) << std::hex << c.high << " " << c.middle << " " << c.low;
  }
}

}  // namespace
}  // namespace imgrebuild
