// A scratch job directory in which whole runs are driven and their results read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "job/run.h"

namespace imgrebuild::testing {

struct RunResult {
  int status;
  std::string transcript;
  bool output_exists;
  std::string output;  // the bytes of "output.bin"
};

class JobDir {
 public:
  JobDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("imgrebuild-" + std::string(info->test_suite_name()) + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~JobDir() { std::filesystem::remove_all(dir_); }

  const std::filesystem::path& path() const { return dir_; }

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
    if (r.output_exists) {
      std::ifstream file(dir_ / "output.bin", std::ios::binary);
      r.output.assign(std::istreambuf_iterator<char>(file), {});
    }
    return r;
  }

 private:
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

// The transcript's start up to the header values.
inline std::string banner(std::int64_t imagesize, std::int64_t numfile, std::int64_t SC_S) {
  return "Program start ver.3\r\nimagesize=" + std::to_string(imagesize) +
         "\r\nnumfile=" + std::to_string(numfile) + "\r\nSC_S=" + std::to_string(SC_S) + "\r\n";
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

}  // namespace imgrebuild::testing
