// Whole runs that read dump files: which lines are packets, where their payloads go.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
  return banner(kImagesize, 1, 100) + "\r\ni=0\r\nna=" + kName +
         "\r\nSSC=101 SP=4 ESC=101 EP=5\r\nmcomsize=4\r\n";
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
  const std::string good = packet(0xC0, 1);
  std::string short_line = good.substr(0, good.size() - 4) + "\n";  // 167 values
  std::string zz = good;
  zz.replace(30, 2, "ZZ");
  std::string tabs = good;
  for (char& c : tabs) c = c == ' ' ? '\t' : c;
  std::string nul = good;
  nul[100] = '\0';
  const std::string cases[] = {
      "\n", "    \n", short_line, zz, tabs, nul, "ZZ " + good, good.substr(0, 2) + "\t" + good.substr(3),
      // The packet number composes to a negative value.
      "C0 FFFF 00 01" + good.substr(11),
  };
  for (const std::string& bad : cases) {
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
  std::string line = packet(0xC0, 1);
  line.replace(0, 2, "0xc1");
  line.replace(line.size() - 3, 2, "1FF");  // payload value above FF stores its low byte
  line.replace(line.size() - 1, 1, " 77 ZZ 88\n");  // values after the 168th are ignored
  JobDir job;
  const RunResult r = run_dump(job, line);
  std::string expected = ff(kOutsize);
  place(expected, 1);
  expected[kBase + 163 + 162] = '\xFF';
  EXPECT_EQ(image_difference(r.output, expected), "");
  EXPECT_EQ(r.status, 0);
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
    EXPECT_EQ(r.transcript, header_and_entry() + "ID=" + c.id +
                                "\r\nDATA IS NOT IMAGE DATA\r\nSTOP\r\n")
        << c.line;
    EXPECT_EQ(image_difference(r.output, ff(kOutsize)), "") << c.line;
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

TEST(DumpReader, DumpFileMissingOrADirectory) {
  for (bool directory : {false, true}) {
    JobDir job;
    job.write("file_info.txt", job_file(kImagesize, 1, 100, {kName}));
    if (directory) std::filesystem::create_directory(job.path() / kName);
    const RunResult r = job.run();
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.transcript, header_and_entry() + "read file open error.\r\n");
    EXPECT_EQ(image_difference(r.output, ff(kOutsize)), "");
  }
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

}  // namespace
}  // namespace imgrebuild::testing
