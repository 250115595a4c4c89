// Jobs cut by dumpgen from a known file, rebuilt by a run and compared with that file.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dumpgen_fixture.h"
#include "job_fixture.h"

namespace imgrebuild::testing {
namespace {

// The generator's sequence is fixed by the standard, so a seed gives the same bytes on every run
// and a failure can be repeated. Each byte is the low eight bits of one draw.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

struct Stretch {
  long long SSC, SP, ESC, EP;
  std::set<unsigned> received;  // over every pass
};

// The stretches of the job file in order, with the packet numbers their dump files hold.
std::vector<Stretch> stretches_of(const JobDir& job) {
  std::istringstream info(read_file(job.path() / "file_info.txt"));
  std::string line;
  // The first four lines name no dump file; every line after them does.
  for (int k = 0; k < 4; ++k) std::getline(info, line);
  std::vector<Stretch> stretches;
  while (std::getline(info, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Stretch s{};
    // The name's part before its first underscore is skipped and not counted, hence 4 conversions.
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(std::sscanf(line.c_str(), "%*[^_]_%lld_%lld_%lld_%lld", &s.SSC, &s.SP, &s.ESC, &s.EP),
              4)
        << line;
    // Only neighbouring lines with the same start are merged, so the passes over one range must
    // follow each other in the job file.
    if (stretches.empty() || stretches.back().SSC != s.SSC || stretches.back().SP != s.SP) {
      stretches.push_back(s);
    }
    std::istringstream dump(read_file(job.path() / line));
    std::string packet_line;
    while (std::getline(dump, packet_line)) {
      unsigned id, a, b, c;
      std::sscanf(packet_line.c_str(), "%x %x %x %x", &id, &a, &b, &c);
      // The packet number is 24 bits, high byte first: 00 01 02 is 258. A packet that several
      // passes deliver is kept once.
      stretches.back().received.insert(a << 16 | b << 8 | c);
    }
  }
  return stretches;
}

TEST(RoundTrip, WithoutLossTheImageComesBackWhole) {
  const struct {
    const char* options;
    std::size_t size;
  } cases[] = {
      {"--sc-s 5 --pages 1000", 700001},
      {"--pages 1273 --crlf", 700001},
      {"--pages 1", 5000},
  };
  for (const auto& [options, size] : cases) {
    JobDir job;
    const std::string input = random_bytes(size, 7);
    cut_with_dumpgen(job, input, options);
    const RunResult r = job.run();
    EXPECT_EQ(r.status, 0) << options;
    // The image runs 1024 bytes of FF past the input.
    EXPECT_EQ(image_difference(r.output, input + ff(1024)), "") << options;
    EXPECT_EQ(r.transcript.find("is lacked"), std::string::npos) << options;
    EXPECT_TRUE(ends_with(r.transcript, loss_report({}) + kFinished)) << options;
  }
}

TEST(RoundTrip, WithLossEveryReceivedByteMatchesAndEveryLackedPacketIsReported) {
  JobDir job;
  const std::string input = random_bytes(600000, 11);
  cut_with_dumpgen(job, input,
                   "--sc-s 2 --pages 300 --loss 0.2 --passes 3 --repass 0,2,4 --seed 5");
  const RunResult r = job.run();
  ASSERT_EQ(r.status, 0);

  std::string expected = ff(input.size() + 1024);
  std::string reports;
  for (const Stretch& s : stretches_of(job)) {
    // Offsets count from sector 2, the --sc-s of this job; a sector is 1024 pages of 256 bytes.
    const long long base = s.SP * 256 + (s.SSC - 2) * 262144;
    const long long pages = (s.ESC - s.SSC) * 1024 + (s.EP - s.SP) + 1;
    const long long limit = base + pages * 256;
    // 300 pages are 76800 bytes, which gives 471 + 1 = 472 packets, numbered 0 to 471.
    const long long mcomsize = pages * 256 / 163 + 1;
    std::vector<unsigned> lacked;
    for (long long k = 0; k < mcomsize; ++k) {
      if (!s.received.count(static_cast<unsigned>(k))) {
        lacked.push_back(static_cast<unsigned>(k));
        continue;
      }
      // The end is inclusive: in a stretch of 300 pages packet 471 covers offsets 76773 to 76800,
      // cut at limit instead of running to 76935.
      for (long long p = base + k * 163; p <= std::min(base + k * 163 + 162, limit); ++p) {
        // Past the input's end the expected image stays FF.
        if (p < static_cast<long long>(input.size())) expected[p] = input[p];
      }
    }
    reports += loss_report(lacked);
  }
  EXPECT_EQ(image_difference(r.output, expected), "");
  // The last report of every stretch lists exactly the packets no pass delivered.
  const std::vector<EntryReport> entries = entry_reports(r.transcript);
  const auto range_of = [](const std::string& na) { return na.substr(na.find('_')); };
  std::string last_reports;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    // A report counts when the next entry has another range or there is none; the size test must
    // come first, as it guards entries[k + 1].
    if (k + 1 == entries.size() || range_of(entries[k + 1].na) != range_of(entries[k].na)) {
      last_reports += entries[k].report;
    }
  }
  EXPECT_EQ(last_reports, reports);
  EXPECT_NE(reports.find("is lacked"), std::string::npos);  // the job did lose packets
}

}  // namespace
}  // namespace imgrebuild::testing
