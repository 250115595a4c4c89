// One line of a dump file: the converters of the sender's line shape, lines taken straight
// from the reader's buffer, and the packet number.
#include "dump/packet_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "temp_stream.h"

namespace imgrebuild {
namespace {

using testing::stream_holding;

struct Converter {
  const char* name;
  SenderShapeConverter convert;  // null where this processor or build lacks it
};

void PrintTo(const Converter& c, std::ostream* os) { *os << c.name; }

// The table's converter and every SIMD one, each a test of its own: a width this processor
// lacks is a skipped test, with the reason.
class EveryConverter : public ::testing::TestWithParam<Converter> {
 protected:
  void SetUp() override {
    if (GetParam().convert == nullptr) {
      GTEST_SKIP() << "this processor or this build lacks " << GetParam().name;
    }
  }
};

INSTANTIATE_TEST_SUITE_P(
    SenderShape, EveryConverter,
    ::testing::Values(Converter{"table", convert_sender_shape_table},
                      Converter{"ssse3", simd_sender_shape_converter(Simd::kSsse3)},
                      Converter{"avx2", simd_sender_shape_converter(Simd::kAvx2)},
                      Converter{"avx512vbmi", simd_sender_shape_converter(Simd::kAvx512Vbmi)}),
    [](const ::testing::TestParamInfo<Converter>& info) { return std::string(info.param.name); });

// The sender's line without its line feed; value k is `first` + 7 k (low 8 bits), so that the
// payload holds every digit in both places.
std::string sender_line(unsigned first = 0xC0) {
  std::string line;
  char value[4];
  for (unsigned k = 0; k < kPacketValues; ++k) {
    std::snprintf(value, sizeof value, k % 2 ? "%02x" : "%02X", (first + 7 * k) & 0xFF);
    if (k > 0) line += ' ';
    line += value;
  }
  return line;
}

TEST_P(EveryConverter, EveryCharacterAtEveryKindOfPlace) {
  // Where the steps of the SIMD converters begin and end (48 characters a step of 16 values,
  // 192 a step of 64, a last step of 16 from 455 and of 40 from 384, with the loads of 64
  // characters that it takes), and the line's first and last places.
  const std::size_t places[] = {0,   1,   2,   46,  47,  48,  63,  64,  65,  127,
                                128, 129, 190, 191, 192, 193, 383, 384, 385, 447,
                                448, 449, 455, 456, 457, 478, 479, 480, 501, 502};
  const Converter c = GetParam();
  {
    for (std::size_t place : places) {
      const bool blank = place % 3 == 2;
      for (int ch = 0; ch < 256; ++ch) {
        std::string line = sender_line();
        line[place] = static_cast<char>(ch);
        PacketValues values;
        const bool shape = blank ? ch == ' ' : std::isxdigit(ch) != 0;
        ASSERT_EQ(c.convert(line.data(), values), shape) << c.name << " at " << place << ": " << ch;
        if (!shape) continue;
        const std::size_t k = place / 3;
        unsigned expected = (0xC0 + 7 * k) & 0xFF;
        if (!blank) {
          const unsigned digit = std::stoul(std::string(1, static_cast<char>(ch)), nullptr, 16);
          expected = place % 3 == 0 ? (digit << 4 | (expected & 0xF)) : ((expected & 0xF0) | digit);
        }
        for (std::size_t n = 0; n < kPacketValues; ++n) {
          ASSERT_EQ(values.bytes[n], n == k ? expected : (0xC0 + 7 * n) & 0xFF)
              << c.name << " at " << place << ": " << ch << ", value " << n;
        }
        for (std::size_t n = 0; n < kFirstPayloadValue; ++n)
          ASSERT_EQ(values.da[n], values.bytes[n]);
      }
    }
  }
}

struct Read {
  LineStatus status;
  LineKind kind;
  std::vector<std::uint32_t> values;  // da[0..4], then every byte; empty unless a packet
  bool operator==(const Read& o) const {
    return status == o.status && kind == o.kind && values == o.values;
  }
};

// The next line of `lines`, converted: one of the sender's shape taken straight from the
// reader's buffer as the dump reader takes it (peek_lines(), then take_peeked_through()), any
// other through next() and convert_line().
LineStatus next_from_buffer(LineReader& lines, PacketValues& values, LineKind& kind) {
  const char* start = nullptr;
  if (lines.peek_lines(kSenderLineChars, 1, &start) == 1 && simd_choice().convert(start, values)) {
    lines.take_peeked_through(start, kSenderLineChars);
    kind = sender_line_kind(values);
    return LineStatus::kLine;
  }
  std::string_view line;
  const LineStatus status = lines.next(line);
  if (status == LineStatus::kLine) kind = convert_line(line, values);
  return status;
}

std::vector<Read> read_all(const std::string& text, std::size_t block, bool straight) {
  std::FILE* file = stream_holding(text);
  LineReader reader(block);
  reader.reset(file);
  std::vector<Read> reads;
  for (;;) {
    PacketValues values{};
    Read r{};
    if (straight) {
      r.status = next_from_buffer(reader, values, r.kind);
    } else {
      std::string_view line;
      r.status = reader.next(line);
      if (r.status == LineStatus::kLine) r.kind = convert_line(line, values);
    }
    if (r.status == LineStatus::kLine && r.kind == LineKind::kPacket) {
      r.values.assign(values.da, values.da + kFirstPayloadValue);
      r.values.insert(r.values.end(), values.bytes, values.bytes + kPacketValues);
    }
    reads.push_back(r);
    if (r.status != LineStatus::kLine) break;
  }
  std::fclose(file);
  return reads;
}

TEST(SenderShape, LinesTakenFromTheBufferReadAsNextReadsThem) {
  const std::string s = sender_line(), t = sender_line(0xC1);
  auto with = [](std::string line, std::size_t at, char c) {
    line[at] = c;
    return line;
  };
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"line feeds", "\n" + s + "\n" + t + "\n" + s},
      {"cr lf", "\n" + s + "\r\n" + t + "\r\n"},
      {"a carriage return before cr lf stays in the line", "\n" + s + "\r\r\n" + t + "\n"},
      {"a line feed inside makes two lines", "\n" + with(s, 200, '\n') + "\n" + t + "\n"},
      {"a nul inside ends the text", "\n" + with(s, 100, '\0') + "\n" + t + "\n"},
      {"a carriage return last", "\n" + with(s, 502, '\r') + "\n" + t + "\n"},
      {"more values after a blank", "\n" + s + " 77\n" + t + "\n"},
      {"a blank too few", "\n" + s.substr(1) + "\n" + t + "\n"},
      {"a cut line's rest is dropped", "\n" + std::string(1999, 'x') + s + "\n" + t + "\n"},
  };
  for (const auto& c : cases) {
    for (std::size_t block : {std::size_t{1}, std::size_t{600}, std::size_t{1} << 17}) {
      const std::vector<Read> straight = read_all(c.text, block, true);
      // The empty first line, at least one more, and the end: the text was read at all.
      EXPECT_GE(straight.size(), 3u) << c.what << ", block " << block;
      EXPECT_EQ(straight, read_all(c.text, block, false)) << c.what << ", block " << block;
    }
  }
}

TEST(PacketLine, PacketNumberOrsItsThreeValues) {
  const struct {
    std::uint32_t high, middle, low;
    std::int32_t PN;
  } cases[] = {
      {0x00, 0x00, 0x00, 0},
      {0x01, 0x02, 0x03, 0x010203},
      {0x00, 0x01, 0x1FF, 0x1FF},         // the low value reaches into the middle byte
      {0x01, 0x1FF, 0x00, 0x01FF00},      // the middle one into the high byte
      {0x8000, 0x00, 0x01, -2147483647},  // bit 31 set
  };
  for (const auto& c : cases) {
    PacketValues values{};
    values.da[0] = 0xC0;
    values.da[1] = c.high;
    values.da[2] = c.middle;
    values.da[3] = c.low;
    EXPECT_EQ(packet_number(values), c.PN) << std::hex << c.high << " " << c.middle << " " << c.low;
  }
}

}  // namespace
}  // namespace imgrebuild
