// The shared reading of a job as an observer sees it: the dump lines skipped as not whole packets
// and the lines past numfile, which imgrebuild's transcript leaves out.
#include "job/job_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "job_fixture.h"

namespace imgrebuild::testing {
namespace {

using namespace std::string_literals;

// What the observer was told of the lines no packet came from.
class Recorder final : public JobObserver {
 public:
  void line_skipped(std::int64_t line, SkipReason why) override {
    skipped += "line " + std::to_string(line) + ": " + name(why) + "\n";
  }
  void packet(std::int32_t PN, const PacketValues& /*da*/) override {
    packets += std::to_string(PN) + " ";
  }
  void lines_past_numfile(std::int64_t first_line, std::int64_t count) override {
    past += "from line " + std::to_string(first_line) + ": " + std::to_string(count) + "\n";
  }

  std::string skipped, packets, past;

 private:
  static std::string name(SkipReason why) {
    switch (why) {
      case SkipReason::kTooFewValues:
        return "too few values";
      case SkipReason::kNotHex:
        return "not hex";
      case SkipReason::kOtherSeparator:
        return "other separator";
      case SkipReason::kNegativePacketNumber:
        return "negative packet number";
    }
    return "?";
  }
};

Recorder read_job(const JobDir& job) {
  Recorder recorder;
  JobReader reader(job.path());
  EXPECT_FALSE(reader.read(recorder).failed());
  return recorder;
}

TEST(JobReader, SkippedDumpLinesAreToldWithTheirNumberAndWhy) {
  std::string zz = packet(0xC0, 1);
  zz.replace(30, 2, "ZZ");
  for (const MalformedLine& c : malformed_lines()) {
    JobDir job;
    job.write("file_info.txt", one_entry::job());
    // The line after the bad one is the third: a cut line's rest is no line of its own.
    job.write(one_entry::kDump, packet(0xC0, 0) + c.line + packet(0xC0, 3) + zz);
    const Recorder r = read_job(job);
    EXPECT_EQ(r.skipped, "line 2: "s + c.why + "\nline 4: not hex\n") << c.line;
    EXPECT_EQ(r.packets, "0 3 ") << c.line;
  }
}

TEST(JobReader, PacketsWithOddFormsAreNotSkipped) {
  // Values past the 168th, a line cut within its 168th value, a packet number beyond three
  // bytes that stays positive: each is a whole packet, none is told of as skipped.
  const std::string good = packet(0xC0, 2);
  std::string cut_in_last = good.substr(0, 3 * 167);
  cut_in_last.resize(1998, ' ');  // the 168th value "ABCDEF" is cut to "A"
  cut_in_last += "ABCDEF\n";
  JobDir job;
  job.write("file_info.txt", one_entry::job());
  job.write(one_entry::kDump, good.substr(0, good.size() - 1) + " 77 ZZ\n" + cut_in_last +
                                  "C0 7FFF 00 01" + good.substr(11));
  const Recorder r = read_job(job);
  EXPECT_EQ(r.skipped, "");
  EXPECT_EQ(r.packets, "2 2 1 ");
}

TEST(JobReader, LinesPastNumfileAreCountedUpToALimit) {
  const std::string entry = one_entry::kDump;
  const std::string many(std::size_t(kMaxLinesPastNumfile) + 5, '\n');
  std::string many_entries;
  for (int k = 0; k < kMaxLinesPastNumfile + 5; ++k) many_entries += entry + "\n";
  const struct {
    std::string job;
    const char* told;
  } cases[] = {
      {job_file(1000, 1, 0, {entry}), ""},
      {job_file(1000, 1, 0, {entry, "", " \t\r", ""}), ""},
      {job_file(1000, 1, 0, {entry, entry, entry}), "from line 6: 2\n"},
      {job_file(1000, 1, 0, {entry, "", "  ", entry, "x"}), "from line 8: 2\n"},
      {job_file(1000, 0, 0, {entry}), "from line 5: 1\n"},
      {job_file(1000, -2, 0, {entry}), "from line 5: 1\n"},
      {job_file(1000, 1, 0, {entry}) + "x", "from line 6: 1\n"},
      {job_file(1000, 1, 0, {entry}) + many_entries, "from line 6: 1024\n"},
      {job_file(1000, 1, 0, {entry}) + many + entry, ""},
  };
  for (const auto& c : cases) {
    JobDir job;
    job.write("file_info.txt", c.job);
    job.write(entry, packet(0xC0, 0));
    EXPECT_EQ(read_job(job).past, c.told) << c.job;
  }
}

TEST(JobReader, LinesPastNumfileLeaveImgrebuildAsItWas) {
  // The transcript and "output.bin" of a job with a long tail are those of the job without it.
  JobDir job;
  job.write(one_entry::kDump, packet(0xC0, 1));
  job.write("file_info.txt", one_entry::job());
  const RunResult without = job.run();
  std::string tail;
  for (int k = 0; k < 100000; ++k) tail += one_entry::kDump + "\n";
  job.write("file_info.txt", one_entry::job() + tail);
  const RunResult with = job.run();
  EXPECT_EQ(with.status, 0);
  EXPECT_EQ(with.transcript, without.transcript);
  EXPECT_EQ(with.transcript, one_entry::start() + one_entry::report_with(1) + kFinished);
  EXPECT_EQ(image_difference(with.output, one_entry::image_with(1)), "");
}

}  // namespace
}  // namespace imgrebuild::testing
