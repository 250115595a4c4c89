// What the tests share: a scratch job directory in which whole runs are driven and their results
// read back, and the files and transcript pieces that jobs are made of.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "rebuild/run.h"

namespace imgrebuild::testing {

// The bytes of a file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every entry of `dir`, by name, with the time it was last written, its size and a hash of its
// bytes: equal snapshots mean that nothing in it was created, removed or written, even with the
// same bytes.
inline std::string snapshot(const std::filesystem::path& dir) {
  std::vector<std::string> entries;
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir)) {
    const std::string bytes = e.is_regular_file() ? read_file(e.path()) : "(not a file)";
    entries.push_back(e.path().filename().string() + " written " +
                      std::to_string(e.last_write_time().time_since_epoch().count()) + ", " +
                      std::to_string(bytes.size()) + " bytes, hash " +
                      std::to_string(std::hash<std::string>()(bytes)));
  }
  std::sort(entries.begin(), entries.end());
  std::string s;
  for (const std::string& e : entries) s += e + "\n";
  return s;
}

struct RunResult {
  int status;
  std::string transcript;
  bool output_exists;
  std::string output;  // the bytes of "output.bin"
};

// For a JobDir whose absolute path holds no '_', for tests that name dump files by it (a '_'
// before the file's own name would start the range fields there).
struct NoUnderscore {};

class JobDir {
 public:
  JobDir() : JobDir(std::filesystem::temp_directory_path()) {}
  // In the temporary directory, or in the nearest directory above it whose path holds no '_'.
  explicit JobDir(NoUnderscore) : JobDir(base_without_underscore()) {
    EXPECT_EQ(dir_.string().find('_'), std::string::npos) << dir_;
  }
  ~JobDir() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  const std::filesystem::path& path() const { return dir_; }
  // One owner removes the directory: a copy would remove it under the other.
  JobDir(const JobDir&) = delete;
  JobDir& operator=(const JobDir&) = delete;
  JobDir(JobDir&& other) noexcept : dir_(std::move(other.dir_)) { other.dir_.clear(); }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  RunResult run(const std::string& input = "") const {
    std::ostringstream out;
    std::istringstream in(input);
    RunResult r;
    r.status = imgrebuild::run(out, in, dir_);
    r.transcript = out.str();
    r.output_exists = std::filesystem::is_regular_file(dir_ / "output.bin");
    if (r.output_exists) r.output = read_file(dir_ / "output.bin");
    return r;
  }

 private:
  explicit JobDir(const std::filesystem::path& base) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Named after the test, and after this process so that test runs of other builds on the
    // same machine keep out of each other's way.
    static const std::string process = std::to_string(std::random_device{}());
    static int serial = 0;  // a test may hold several at once
    std::string name = "imgrebuild-" + std::string(info->test_suite_name()) + "-" + info->name() +
                       "-" + process + "-" + std::to_string(++serial);
    for (char& c : name) c = c == '_' ? '-' : c;
    dir_ = base / name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  static std::filesystem::path base_without_underscore() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    while (base.string().find('_') != std::string::npos && base.has_relative_path()) {
      base = base.parent_path();
    }
    return base;
  }

  std::filesystem::path dir_;
};

// A job file: an ignored first line, the three header lines, then the entry lines.
inline std::string job_file(std::int64_t imagesize, std::int64_t numfile, std::int64_t SC_S,
                            const std::vector<std::string>& entries) {
  std::string s = "job\nimagesize " + std::to_string(imagesize) + "\nnumfile " +
                  std::to_string(numfile) + "\nSC_S " + std::to_string(SC_S) + "\n";
  for (const auto& e : entries) s += e + "\n";
  return s;
}

// A packet line as the sender writes it: ID, three packet number bytes, 00, 163 payload
// values; payload byte n is first + n (low 8 bits).
inline std::string packet(unsigned id, unsigned PN, unsigned first = 0x10) {
  char buf[8];
  std::string s;
  auto put = [&](unsigned v) {
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    if (!s.empty()) s += ' ';
    s += buf;
  };
  put(id);
  put(PN >> 16);
  put(PN >> 8);
  put(PN);
  put(0);
  for (unsigned n = 0; n < 163; ++n) put(first + n);
  return s + "\n";
}

// Lines of a dump file that are no whole packet, as every reader of dump files must skip them,
// each ending with its line feed, and why: "too few values", "not hex", "other separator" or
// "negative packet number".
struct MalformedLine {
  std::string line;
  const char* why;
};
inline std::vector<MalformedLine> malformed_lines() {
  const std::string good = packet(0xC0, 1);
  std::string zz = good;
  zz.replace(30, 2, "ZZ");
  std::string tabs = good;
  for (char& c : tabs) c = c == ' ' ? '\t' : c;
  std::string one_tab = good;
  one_tab[2] = '\t';
  std::string nul = good;
  nul[100] = '\0';
  // 168 values parted by 12 blanks: 2,340 characters, cut after the 1999th, 143 values left.
  std::string spread;
  for (std::size_t k = 0; k < 168; ++k) spread += (k ? "            " : "") + good.substr(3 * k, 2);
  spread += "\n";
  const char* const few = "too few values";
  const char* const hex = "not hex";
  const char* const separator = "other separator";
  const char* const negative = "negative packet number";
  return {
      {"\n", few},
      {"    \n", few},
      {"   \r\n", few},
      {good.substr(0, 3 * 100 - 1) + "\n", few},
      {good.substr(0, good.size() - 4) + "\n", few},  // 167 values
      {nul, few},
      {spread, few},
      {zz, hex},
      {"ZZ " + good, hex},
      {"C0 00 00 01 00 -" + good.substr(14), hex},
      {tabs, separator},
      {one_tab, separator},
      {"C0 \t " + good.substr(3), separator},
      // 168 values that convert, but a value beyond a byte carries the number to bit 31.
      {"C0 FFFF 00 01" + good.substr(11), negative},
      {"C0 8000 00 00" + good.substr(11), negative},
  };
}

// The transcript's start up to the header values.
inline std::string banner(std::int64_t imagesize, std::int64_t numfile, std::int64_t SC_S) {
  return "Program start ver.3\r\nimagesize=" + std::to_string(imagesize) +
         "\r\nnumfile=" + std::to_string(numfile) + "\r\nSC_S=" + std::to_string(SC_S) + "\r\n";
}

// The last line of a complete run.
inline const std::string kFinished = "Program is finished.\r\n";

// The transcript of entry `i` from the blank line before it up to its "mcomsize" line;
// `fields` is its "SSC=... EP=..." line without the line end.
inline std::string entry_lines(std::int64_t i, const std::string& na, const std::string& fields,
                               std::int64_t mcomsize) {
  return "\r\ni=" + std::to_string(i) + "\r\nna=" + na + "\r\n" + fields +
         "\r\nmcomsize=" + std::to_string(mcomsize) + "\r\n";
}

// An entry's loss report, from its blank line to its "loss_num" line, when the packets
// `lacked` (in ascending order) are lacked.
inline std::string loss_report(const std::vector<unsigned>& lacked) {
  std::string s = "\r\n";
  for (unsigned k : lacked) s += "PN=" + std::to_string(k) + " is lacked.\r\n";
  if (lacked.empty()) s += "loss num = 0.\r\n";
  return s + "loss_num=" + std::to_string(lacked.size()) + "\r\n";
}

inline std::string ff(std::size_t n) { return std::string(n, '\xFF'); }

// "" when two images are equal, else where they first differ (images are too large to print).
inline std::string image_difference(const std::string& got, const std::string& expected) {
  if (got == expected) return "";
  std::size_t p = 0;
  while (p < got.size() && p < expected.size() && got[p] == expected[p]) ++p;
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(expected.size()) +
         ", first difference at " + std::to_string(p);
}

struct EntryReport {
  std::string na;
  std::string report;  // what follows the entry's "mcomsize" line, up to its "loss_num" line
};

// The entries of a transcript, each with its name and report.
inline std::vector<EntryReport> entry_reports(const std::string& transcript) {
  std::vector<EntryReport> entries;
  for (std::size_t at = 0; (at = transcript.find("\r\nna=", at)) != std::string::npos;) {
    const std::size_t name = at + 5;
    const std::size_t report = transcript.find("\r\n", transcript.find("mcomsize=", name)) + 2;
    const std::size_t loss = transcript.find("loss_num=", report);
    if (loss == std::string::npos) break;
    at = transcript.find("\r\n", loss) + 2;
    entries.push_back({transcript.substr(name, transcript.find("\r\n", name) - name),
                       transcript.substr(report, at - report)});
  }
  return entries;
}

inline bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// What stands at "output.bin": "absent", "directory", "link to TARGET" or "bytes:" and its bytes.
inline std::string output_state(const JobDir& job) {
  const std::filesystem::path path = job.path() / "output.bin";
  const std::filesystem::file_status status = std::filesystem::symlink_status(path);
  if (!std::filesystem::exists(status)) return "absent";
  if (std::filesystem::is_symlink(status)) {
    return "link to " + std::filesystem::read_symlink(path).string();
  }
  if (std::filesystem::is_directory(status)) return "directory";
  if (std::filesystem::is_fifo(status)) return "fifo";  // never read: it could block
  return "bytes:" + read_file(path);
}

// A job of one entry of four packets, "d_0_0_0_1.txt": SC_S 0, pages 0 and 1, `base` 0,
// `limit` 512, in an image of 1000 bytes.
namespace one_entry {

inline const std::string kDump = "d_0_0_0_1.txt";
constexpr int kImagesize = 1000;
constexpr std::size_t kOutsize = kImagesize + 1024;

inline std::string job() { return job_file(kImagesize, 1, 0, {kDump}); }

// The transcript up to the entry's "mcomsize" line.
inline std::string start() {
  return banner(kImagesize, 1, 0) + entry_lines(0, kDump, "SSC=0 SP=0 ESC=0 EP=1", 4);
}

// The entry's report when only packet `PN` arrived.
inline std::string report_with(unsigned PN) {
  std::vector<unsigned> lacked;
  for (unsigned k = 0; k < 4; ++k) {
    if (k != PN) lacked.push_back(k);
  }
  return loss_report(lacked);
}

// "output.bin" after a complete run in which only packet `PN` (from `packet()`) arrived.
inline std::string image_with(unsigned PN) {
  std::string image = ff(kOutsize);
  for (unsigned n = 0; n < 163 && PN * 163 + n <= 512; ++n) {
    image[PN * 163 + n] = static_cast<char>(0x10 + n);
  }
  return image;
}

}  // namespace one_entry

}  // namespace imgrebuild::testing
