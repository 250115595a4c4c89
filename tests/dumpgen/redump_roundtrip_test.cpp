// Jobs cut by dumpgen from a known file, rebuilt by a run and compared with that file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dumpgen_fixture.h"
#include "job_fixture.h"

namespace imgrebuild::testing {
namespace {

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// `text` with every CR LF as LF: dumpgen writes its messages and its list of files as text, in
// CR LF on Windows.
std::string lf(std::string text) {
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

struct Stretch {
  long long SSC, SP, ESC, EP;
  std::set<unsigned> received;  // over every pass
};

// The stretches of the job file in order, with the packet numbers their dump files hold.
std::vector<Stretch> stretches_of(const JobDir& job) {
  std::istringstream info(read_file(job.path() / "file_info.txt"));
  std::string line;
  for (int k = 0; k < 4; ++k) std::getline(info, line);
  std::vector<Stretch> stretches;
  while (std::getline(info, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Stretch s{};
    EXPECT_EQ(std::sscanf(line.c_str(), "%*[^_]_%lld_%lld_%lld_%lld", &s.SSC, &s.SP, &s.ESC, &s.EP),
              4)
        << line;
    if (stretches.empty() || stretches.back().SSC != s.SSC || stretches.back().SP != s.SP) {
      stretches.push_back(s);
    }
    std::istringstream dump(read_file(job.path() / line));
    std::string packet_line;
    while (std::getline(dump, packet_line)) {
      unsigned id, a, b, c;
      std::sscanf(packet_line.c_str(), "%x %x %x %x", &id, &a, &b, &c);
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
    const long long base = s.SP * 256 + (s.SSC - 2) * 262144;
    const long long pages = (s.ESC - s.SSC) * 1024 + (s.EP - s.SP) + 1;
    const long long limit = base + pages * 256;
    const long long mcomsize = pages * 256 / 163 + 1;
    std::vector<unsigned> lacked;
    for (long long k = 0; k < mcomsize; ++k) {
      if (!s.received.count(static_cast<unsigned>(k))) {
        lacked.push_back(static_cast<unsigned>(k));
        continue;
      }
      for (long long p = base + k * 163; p <= std::min(base + k * 163 + 162, limit); ++p) {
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
    if (k + 1 == entries.size() || range_of(entries[k + 1].na) != range_of(entries[k].na)) {
      last_reports += entries[k].report;
    }
  }
  EXPECT_EQ(last_reports, reports);
  EXPECT_NE(reports.find("is lacked"), std::string::npos);  // the job did lose packets
}

TEST(RoundTrip, RedumpOfTheLostPagesMakesTheImageWhole) {
  // A job cut with loss; each lost packet's pages cut again, one range a packet, in one call
  // (with loss, and a second call for what that lost) close the job.
  JobDir job;
  const std::string input = random_bytes(400000, 13);
  cut_with_dumpgen(job, input, "--sc-s 3 --pages 500 --loss 0.1 --seed 9");
  const auto lost_ranges = [&] {
    std::set<std::string> ranges;
    const RunResult r = job.run();
    for (const Stretch& s : stretches_of(job)) {
      const long long first = s.SSC * 1024 + s.SP;
      const long long pages = (s.ESC - s.SSC) * 1024 + (s.EP - s.SP) + 1;
      for (long long k = 0; k < pages * 256 / 163 + 1; ++k) {
        const long long from = k * 163, to = std::min(k * 163 + 162, pages * 256);
        // Only packets with bytes of the input, and none that a redump already brought.
        if (s.received.count(static_cast<unsigned>(k)) || (first - 3072) * 256 + from >= 400000 ||
            r.output.compare((first - 3072) * 256 + from, to - from + 1, input,
                             (first - 3072) * 256 + from, to - from + 1) == 0) {
          continue;
        }
        const long long a = first + from / 256, b = std::min(first + to / 256, first + pages - 1);
        ranges.insert(std::to_string(a / 1024) + ":" + std::to_string(a % 1024) + "-" +
                      std::to_string(b / 1024) + ":" + std::to_string(b % 1024));
      }
    }
    std::string line;
    for (const std::string& range : ranges) line += (line.empty() ? "" : " ") + range;
    return line;
  };
  const std::string first_ranges = lost_ranges();
  ASSERT_NE(first_ranges, "");
  ProcessResult d = redump_with_dumpgen(job, first_ranges, "--loss=0.3 --seed=4");
  ASSERT_EQ(d.exit_status, 0) << d.err;
  EXPECT_NE(d.out.find("redump1_"), std::string::npos) << d.out;
  const std::string second_ranges = lost_ranges();
  ASSERT_NE(second_ranges, "");  // the redump lost packets too
  d = redump_with_dumpgen(job, second_ranges);
  ASSERT_EQ(d.exit_status, 0) << d.err;
  EXPECT_NE(d.out.find("redump2_"), std::string::npos) << d.out;
  const RunResult r = job.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(image_difference(r.output.substr(0, input.size()), input), "");
}

TEST(RoundTrip, RedumpEntriesStandAfterTheLastEntryRead) {
  // A job file by hand, CR LF, with an entry line past numfile: the new entries come after the
  // one entry numfile reads, numfile counts them, every other byte stays.
  JobDir job;
  job.write("input.bin", random_bytes(3000, 5));
  job.write("redump7_1_0_1_3.txt", "");  // an earlier redump's file: the next number is 8
  job.write(
      "file_info.txt",
      "my job\r\nimagesize 3000\r\nnumfile 1\r\nSC_S 1\r\na_1_0_1_11.txt\r\nb_1_0_1_3.txt\r\n");
  const ProcessResult d = redump_with_dumpgen(job, " 1:2-1:2\t1:0-1:11 ", "--crlf");
  ASSERT_EQ(d.exit_status, 0) << d.err;
  EXPECT_EQ(lf(d.out), "redump8_1_2_1_2.txt sent 2 lost 0\nredump8_1_0_1_11.txt sent 19 lost 0\n");
  EXPECT_EQ(read_file(job.path() / "file_info.txt"),
            "my job\r\nimagesize 3000\r\nnumfile 3\r\nSC_S 1\r\na_1_0_1_11.txt\r\n"
            "redump8_1_2_1_2.txt\r\nredump8_1_0_1_11.txt\r\nb_1_0_1_3.txt\r\n");
  EXPECT_FALSE(std::filesystem::exists(job.path() / "file_info.txt.dumpgen-new"));
  // Page 2 of sector 1 is image bytes 512 to 768: two packets, the second from byte 675 on,
  // 0xFF past the range's first following byte.
  const std::string dump = read_file(job.path() / "redump8_1_2_1_2.txt");
  ASSERT_EQ(dump.size(), 2u * 505);
  EXPECT_EQ(dump.substr(0, 15), "C0 00 00 00 00 ");
  EXPECT_EQ(dump.substr(505, 15), "C0 00 00 01 00 ");
  EXPECT_EQ(dump.substr(505 + 15 + 3 * 94, 6), "FF FF ");
  EXPECT_EQ(dump.substr(dump.size() - 2), "\r\n");
}

// dumpgen's messages with line feeds, the job directory written JOB and the file names joined to
// it with '/' whatever the system's separator.
std::string with_job_named(const std::string& err, const JobDir& job) {
  std::string out = lf(err);
  const std::string dir = job.path().string();
  for (std::size_t at; (at = out.find(dir)) != std::string::npos;)
    out.replace(at, dir.size(), "JOB");
  for (std::size_t at; (at = out.find("JOB\\")) != std::string::npos;) out.replace(at, 4, "JOB/");
  return out;
}

TEST(RoundTrip, RedumpRefusesRangesTheJobCannotHold) {
  const std::string info = "job\nimagesize 1000\nnumfile 1\nSC_S 2\nd_2_0_2_3.txt\n";
  const struct {
    std::string ranges;
    std::string options;
    std::string err;  // after "dumpgen: "
  } cases[] = {
      {"1:1023-2:1", "",
       "JOB/file_info.txt: range 1:1023-2:1 starts before sector SC_S 2, where "
       "the job's image starts"},
      {"2:0-2:4", "", "JOB/input.bin: range 2:0-2:4 ends past the input's last page 2:3"},
      {"2:0-3:249", "",
       "range 2:0-3:249 of --redump holds 1274 pages, more than the 1273 of "
       "one dump file"},
      {"2:0-2:1 2:0-2:1", "", "range 2:0-2:1 is given twice to --redump"},
      {"2:1-2:0", "",
       "bad range '2:1-2:0' for --redump: it takes SSC:SP-ESC:EP, SP and EP below "
       "1024, the end not before the start"},
      {"2:1024-2:1025", "",
       "bad range '2:1024-2:1025' for --redump: it takes SSC:SP-ESC:EP, SP "
       "and EP below 1024, the end not before the start"},
      {" ", "", "--redump needs at least one range SSC:SP-ESC:EP"},
      {"2:0-2:1", "--passes 2", "option --passes does not go with --redump"},
  };
  for (const auto& c : cases) {
    JobDir job;
    job.write("input.bin", random_bytes(1000, 3));
    job.write("file_info.txt", info);
    const ProcessResult d = redump_with_dumpgen(job, c.ranges, c.options);
    EXPECT_EQ(d.exit_status, 2) << c.ranges;
    EXPECT_EQ(with_job_named(d.err, job), "dumpgen: " + c.err + "\nTry 'dumpgen --help'.\n")
        << c.ranges;
    EXPECT_EQ(read_file(job.path() / "file_info.txt"), info);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(job.path()), {}), 2);
  }
}

TEST(RoundTrip, RedumpRefusesAnInputThatIsNotTheJobsImage) {
  // The dumps come from the job's own image: an input of another size, or a job file without
  // the imagesize to hold it against, ends with status 1 and writes nothing.
  const std::string info = "job\nimagesize 1000\nnumfile 1\nSC_S 2\nd_2_0_2_3.txt\n";
  const struct {
    std::size_t input_bytes;
    std::string info;
    std::string err;  // after "dumpgen: "
  } cases[] = {
      {999, info, "JOB/input.bin: holds 999 bytes, not the imagesize 1000 of JOB/file_info.txt"},
      {1001, info, "JOB/input.bin: holds 1001 bytes, not the imagesize 1000 of JOB/file_info.txt"},
      {1000, "job\nimagesize -1000\nnumfile 1\nSC_S 2\nd_2_0_2_3.txt\n",
       "JOB/input.bin: holds 1000 bytes, not the imagesize -1000 of JOB/file_info.txt"},
      {1000, "job\nimagesize\nnumfile 1\nSC_S 2\nd_2_0_2_3.txt\n",
       "JOB/file_info.txt: holds no job: no imagesize on line 2, no numfile on line 3 or no SC_S "
       "on line 4"},
  };
  for (const auto& c : cases) {
    JobDir job;
    job.write("input.bin", random_bytes(c.input_bytes, 3));
    job.write("file_info.txt", c.info);
    const ProcessResult d = redump_with_dumpgen(job, "2:0-2:1");
    EXPECT_EQ(d.exit_status, 1) << c.err;
    EXPECT_EQ(with_job_named(d.err, job), "dumpgen: " + c.err + "\n");
    EXPECT_EQ(read_file(job.path() / "file_info.txt"), c.info);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(job.path()), {}), 2);
  }
}

}  // namespace
}  // namespace imgrebuild::testing
