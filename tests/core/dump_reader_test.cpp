// Whole runs that read dump files: which lines are packets, where their payloads go.
#include "dump/dump_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "job_fixture.h"

namespace imgrebuild::testing {
namespace {

using namespace std::string_literals;

// One entry with SC_S 100 and the range 101 4 101 5: pagecount 2, mcomsize 4,
// base 263,168, limit 263,680; the image is large enough for the whole range.
constexpr int kImagesize = 300000;
constexpr std::size_t kOutsize = kImagesize + 1024;
constexpr std::size_t kBase = 263168;
constexpr std::size_t kLimit = 263680;
const std::string kName = "d_101_4_101_5.txt";

RunResult run_dump(JobDir& job, const std::string& dump) {
  job.write("file_info.txt", job_file(kImagesize, 1, 100, {kName}));
  job.write(kName, dump);
  return job.run();
}

std::string header_and_entry() {
  return banner(kImagesize, 1, 100) + entry_lines(0, kName, "SSC=101 SP=4 ESC=101 EP=5", 4);
}

// The payload 10 11 12 ... of `packet()`, placed as packet PN: at most up to `limit`.
void place(std::string& image, unsigned PN, unsigned first = 0x10) {
  for (std::size_t n = 0; n < 163; ++n) {
    const std::size_t p = kBase + PN * 163 + n;
    if (p <= kLimit) image[p] = static_cast<char>((first + n) & 0xFF);
  }
}

TEST(DumpReader, WorkedExampleWithWrappedPacketNumbers) {
  JobDir job;
  std::string line2 = packet(0xC1, 0x000103);
  line2.replace(12, 2, "FF");  // the unused byte is never looked at
  const RunResult r = run_dump(job, packet(0xC0, 2) + line2 + packet(0xC0, 6, 0x40));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, header_and_entry() +
                              "\r\nPN=0 is lacked.\r\nPN=1 is lacked.\r\nloss_num=2\r\n"
                              "Program is finished.\r\n");
  std::string expected = ff(kOutsize);
  place(expected, 3);        // 259 mod 4: 24 bytes, up to and including `limit`
  place(expected, 2, 0x40);  // 6 mod 4 overwrites packet 2
  EXPECT_EQ(image_difference(r.output, expected), "");
  EXPECT_EQ(r.output[kLimit], '\x27');
  EXPECT_EQ(r.output[kLimit + 1], '\xFF');
}

TEST(DumpReader, LinesThatAreNotWholePacketsAreSkipped) {
  for (const MalformedLine& malformed : malformed_lines()) {
    const std::string& bad = malformed.line;
    JobDir job;
    const RunResult r = run_dump(job, packet(0xC0, 0) + bad + packet(0xC0, 3));
    EXPECT_EQ(r.status, 0) << bad;
    EXPECT_EQ(r.transcript, header_and_entry() +
                                "\r\nPN=1 is lacked.\r\nPN=2 is lacked.\r\nloss_num=2\r\n"
                                "Program is finished.\r\n")
        << bad;
    std::string expected = ff(kOutsize);
    place(expected, 0);
    place(expected, 3);
    EXPECT_EQ(image_difference(r.output, expected), "") << bad;
  }
}

TEST(DumpReader, NothingCarriesOverFromAnEarlierLine) {
  // A full line, then one that lacks its last payload value: the second is no packet at all,
  // its first 162 values do not go anywhere and the earlier line's last value is not reused.
  JobDir job;
  const std::string full = packet(0xC0, 0);
  const std::string broken = packet(0xC0, 1, 0x80);
  const RunResult r = run_dump(job, full + broken.substr(0, broken.size() - 4) + "\n");
  std::string expected = ff(kOutsize);
  place(expected, 0);
  EXPECT_EQ(image_difference(r.output, expected), "");
  EXPECT_NE(r.transcript.find("PN=1 is lacked."), std::string::npos);
}

TEST(DumpReader, ValueFormsAndExtraValues) {
  // Packet 1 of `packet()`, value by value; each case writes some values in other forms and
  // says what payload bytes they store. A line of two-digit values with single blanks takes the
  // one-pass conversion of the common shape, any other line the token-by-token one.
  const std::string common = packet(0xC0, 1);
  std::vector<std::string> values;
  for (std::size_t k = 0; k < 168; ++k) values.push_back(common.substr(3 * k, 2));
  const struct {
    const char* what;
    std::vector<std::pair<int, std::string>> written;  // value index (from 0), its text
    std::string after;                                 // after the 168th value
    std::vector<std::pair<int, unsigned>> stored;      // payload byte (from 0), its value
  } cases[] = {
      {"the common shape, values after the 168th ignored", {}, " 77 ZZ 88", {}},
      {"the common shape in lower case", {{5, "ab"}, {167, "cd"}}, "", {{0, 0xAB}, {162, 0xCD}}},
      {"a third digit of the 168th value", {{167, "1AB"}}, "", {{162, 0xAB}}},
      {"a payload value above FF stores its low 8 bits", {{5, "1AB"}}, "", {{0, 0xAB}}},
      {"forms of %x",
       {{0, "0xc1"}, {5, "+1f"}, {6, "0X2a"}, {7, "-1"}, {8, "000000E3"}, {9, "7"}},
       " 77 ZZ 88",
       {{0, 0x1F}, {1, 0x2A}, {2, 0xFF}, {3, 0xE3}, {4, 0x07}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> written = values;
    for (const auto& [k, text] : c.written) written[k] = text;
    std::string line;
    for (const std::string& v : written) line += (line.empty() ? "" : " ") + v;
    JobDir job;
    const RunResult r = run_dump(job, line + c.after + "\n");
    std::string expected = ff(kOutsize);
    place(expected, 1);
    for (const auto& [n, value] : c.stored) expected[kBase + 163 + n] = static_cast<char>(value);
    EXPECT_EQ(image_difference(r.output, expected), "") << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
  }
}

TEST(DumpReader, LastLineWithoutLineFeedCounts) {
  for (const std::string& end : {""s, "\n"s, "\r\n"s}) {
    JobDir job;
    std::string last = packet(0xC0, 3);
    last.pop_back();
    const RunResult r = run_dump(job, packet(0xC0, 0) + last + end);
    std::string expected = ff(kOutsize);
    place(expected, 0);
    place(expected, 3);
    EXPECT_EQ(image_difference(r.output, expected), "") << end.size();
    EXPECT_NE(r.transcript.find("loss_num=2\r\n"), std::string::npos);
  }
}

TEST(DumpReader, OverLongLineIsOnePacketAndItsRestIsDropped) {
  // 700 further values make the line 2604 characters; its rest starts with 05, which read as a
  // line of its own would stop the run.
  std::string line = packet(0xC0, 1);
  line.pop_back();
  for (int k = 0; k < 700; ++k) line += " 05";
  JobDir job;
  const RunResult r = run_dump(job, line + "\n" + packet(0xC0, 2));
  EXPECT_EQ(r.status, 0);
  std::string expected = ff(kOutsize);
  place(expected, 1);
  place(expected, 2);
  EXPECT_EQ(image_difference(r.output, expected), "");
}

TEST(DumpReader, CrlfDumpReadsLikeLf) {
  std::string lf = packet(0xC0, 0) + packet(0xC1, 2) + packet(0xC0, 3);
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? "\r\n"s : std::string(1, c);
  JobDir a, b;
  const RunResult ra = run_dump(a, lf);
  const RunResult rb = run_dump(b, crlf);
  EXPECT_EQ(ra.transcript, rb.transcript);
  EXPECT_EQ(image_difference(ra.output, rb.output), "");
  EXPECT_NE(ra.transcript.find("\r\nPN=1 is lacked.\r\nloss_num=1\r\n"), std::string::npos);
}

TEST(DumpReader, LineThatIsNotImageDataStopsTheRun) {
  const struct {
    std::string line;
    const char* id;
  } cases[] = {
      {packet(0xC2, 1), "c2"},
      {"1C0 00\n", "1c0"},  // tested before the rest of the line
      {"  -1\n", "ffffffff"},
      {"0\n", "0"},
  };
  for (const auto& c : cases) {
    JobDir job;
    const RunResult r = run_dump(job, packet(0xC0, 0) + c.line + packet(0xC0, 1));
    EXPECT_EQ(r.status, -1) << c.line;
    EXPECT_EQ(r.transcript,
              header_and_entry() + "ID=" + c.id + "\r\nDATA IS NOT IMAGE DATA\r\nSTOP\r\n")
        << c.line;
    EXPECT_EQ(image_difference(r.output, ff(kOutsize)), "") << c.line;
  }
}

// What the dump reader tells its sink, in order: each packet's number and its first payload byte.
struct Recorder final : PacketSink {
  std::vector<std::pair<std::int32_t, unsigned>> packets;
  void packet(std::int32_t PN, const PacketValues& da) override {
    packets.emplace_back(PN, da.payload()[0]);
  }
};

// A sink that has the dump reader place every packet itself, in an image of range {2, 4, 0,
// 512}: 513 bytes.
struct Placing final : PacketSink {
  std::vector<std::uint8_t> image = std::vector<std::uint8_t>(513, 0xFF);
  std::int32_t received[4] = {};
  DirectPlacement direct_placement() override { return {image.data(), received}; }
  void packet(std::int32_t /*PN*/, const PacketValues& /*da*/) override { ADD_FAILURE(); }
  void packet_ahead(std::int32_t /*PN*/) override { ADD_FAILURE(); }
};

TEST(DumpReader, EveryLineTakesEffectInFileOrderUpToTheLineThatStops) {
  // Hundreds of lines of the sender's shape, read through the buffer many at a time: packet
  // numbers repeat within a few lines (mcomsize 4), so that any line placed out of its order
  // would show; among them lines that are skipped, a negative packet number, and a line of
  // another shape; then a line that is not image data, and lines after it that must not count.
  const Range range{2, 4, 0, 512};
  for (const std::size_t stop :
       {std::size_t{1}, std::size_t{64}, std::size_t{65}, std::size_t{190}, std::size_t{299}}) {
    std::string dump;
    Recorder expected;
    for (std::size_t n = 0; n < 300; ++n) {
      const unsigned first = static_cast<unsigned>(n * 7 % 251);
      if (n == stop) {
        dump += packet(0xC3, 1, first);
      } else if (n % 37 == 5) {
        dump += "C0 00 01\n";  // too few values: skipped
      } else if (n % 41 == 7) {
        // A packet number whose high value, 8000, composes to a negative number: no packet.
        dump += "C0 8000" + packet(0xC0, 0, first).substr(5);
      } else if (n % 43 == 11) {
        dump += "0xC1 " + packet(0xC1, static_cast<unsigned>(n), first).substr(3);  // token path
        if (n < stop) expected.packets.emplace_back(static_cast<std::int32_t>(n % 4), first);
      } else {
        dump += packet(n % 2 ? 0xC0 : 0xC1, static_cast<unsigned>(n * 5), first);
        if (n < stop) expected.packets.emplace_back(static_cast<std::int32_t>(n * 5 % 4), first);
      }
    }
    JobDir job;
    job.write(kName, dump);
    auto reader = std::make_unique<DumpReader>();
    Recorder got;
    const Outcome o = reader->read((job.path() / kName).string().c_str(), range, got);
    EXPECT_EQ(o.failure, Failure::kNotImageData) << "stop at " << stop;
    EXPECT_EQ(o.detail, 0xC3) << "stop at " << stop;
    EXPECT_EQ(reader->lines_read(), static_cast<std::int64_t>(stop) + 1) << "stop at " << stop;
    EXPECT_EQ(got.packets, expected.packets) << "stop at " << stop;

    // Placed directly, the same packets in the same order: each later one over the earlier.
    std::vector<std::uint8_t> image(513, 0xFF);
    std::int32_t received[4] = {};
    for (const auto& [PN, first] : expected.packets) {
      received[PN] = 1;
      for (std::size_t n = 0; n < 163 && PN * 163 + n < image.size(); ++n) {
        image[PN * 163 + n] = static_cast<std::uint8_t>(first + n);
      }
    }
    Placing placing;
    const Outcome direct = reader->read((job.path() / kName).string().c_str(), range, placing);
    EXPECT_EQ(direct.failure, Failure::kNotImageData) << "stop at " << stop;
    EXPECT_EQ(reader->lines_read(), static_cast<std::int64_t>(stop) + 1) << "stop at " << stop;
    EXPECT_EQ(placing.image, image) << "stop at " << stop;
    EXPECT_EQ(std::vector<std::int32_t>(placing.received, placing.received + 4),
              std::vector<std::int32_t>(received, received + 4))
        << "stop at " << stop;
  }
}

TEST(DumpReader, StopInALaterEntryLeavesOutputAllFF) {
  JobDir job;
  job.write("file_info.txt", job_file(2000, 2, 0, {"a_0_0_0_1.txt", "b_0_2_0_3.txt"}));
  job.write("a_0_0_0_1.txt", packet(0xC0, 0) + packet(0xC0, 1));
  job.write("b_0_2_0_3.txt", packet(0xC0, 0) + packet(0x45, 1));
  const RunResult r = job.run();
  EXPECT_EQ(r.status, -1);
  EXPECT_TRUE(ends_with(r.transcript, "mcomsize=4\r\nID=45\r\nDATA IS NOT IMAGE DATA\r\nSTOP\r\n"))
      << r.transcript;
  EXPECT_EQ(image_difference(r.output, ff(3024)), "");
}

TEST(DumpReader, NextRangeOverwritesTheByteAtLimit) {
  // a covers pages 0-1 (limit 512), b begins at 512: b's packet 0 overwrites a's byte there.
  JobDir job;
  job.write("file_info.txt", job_file(2000, 2, 0, {"a_0_0_0_1.txt", "b_0_2_0_3.txt"}));
  job.write("a_0_0_0_1.txt", packet(0xC0, 3, 0x00));
  job.write("b_0_2_0_3.txt", packet(0xC0, 0, 0x80));
  const RunResult r = job.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output[511], static_cast<char>(511 - 3 * 163));
  EXPECT_EQ(r.output[512], '\x80');
  EXPECT_EQ(r.output[513], '\x81');
}

TEST(DumpReader, NulEndsTheTextOfADumpLineNotTheLine) {
  using namespace std::string_literals;
  std::string packet1 = packet(0xC0, 1);
  packet1.pop_back();  // without its line feed
  const struct {
    const char* what;
    std::string line;  // between packet 0 and packet 3
    bool packet1_counts;
  } cases[] = {
      {"a NUL before an ID that is not image data", "\0C2 00 00 00\n"s, false},
      {"a line of NUL bytes", "\0\0\0\0\n"s, false},
      {"a NUL right before the line feed", packet1 + "\0\n"s, true},
      {"a NUL after the 168th value, then garbage", packet1 + "\0 ZZ\x01 C2\r\n"s, true},
      {"a NUL in a line cut at its limit", packet1 + "\0"s + std::string(3000, 'C') + "\n", true},
      {"a NUL before the 168th value", packet1.substr(0, 400) + "\0"s + packet1.substr(400) + "\n",
       false},
  };
  for (const auto& c : cases) {
    JobDir job;
    job.write("file_info.txt", one_entry::job());
    job.write(one_entry::kDump, packet(0xC0, 0) + c.line + packet(0xC0, 3));
    const RunResult r = job.run();
    EXPECT_EQ(r.status, 0) << c.what;
    const std::string lacked = c.packet1_counts
                                   ? "PN=2 is lacked.\r\nloss_num=1\r\n"
                                   : "PN=1 is lacked.\r\nPN=2 is lacked.\r\nloss_num=2\r\n";
    EXPECT_EQ(r.transcript, one_entry::start() + "\r\n" + lacked + kFinished) << c.what;
    std::string expected = one_entry::image_with(0);
    const std::string with3 = one_entry::image_with(3);
    for (std::size_t p = 3 * 163; p <= 512; ++p) expected[p] = with3[p];
    if (c.packet1_counts) {
      const std::string with1 = one_entry::image_with(1);
      for (std::size_t p = 163; p < 2 * 163; ++p) expected[p] = with1[p];
    }
    EXPECT_EQ(image_difference(r.output, expected), "") << c.what;
  }
}

}  // namespace
}  // namespace imgrebuild::testing
