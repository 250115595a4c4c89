// Whole runs of imgcover in a scratch job directory, and what they print.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cover/run.h"
#include "job_fixture.h"

namespace imgrebuild::testing {

struct CoverResult {
  int status;
  std::string out;
  std::string err;
};

// Runs imgcover with `args` in `job`'s directory (relative paths are taken from there).
inline CoverResult cover(const JobDir& job, const std::vector<std::string>& args = {}) {
  std::vector<const char*> argv{"imgcover"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  CoverResult r;
  r.status = cover::run(static_cast<int>(argv.size()), argv.data(), out, err, job.path());
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The lacked packets of --format=csv's rows, by stretch (first and last entry), one number each.
inline std::map<std::pair<int, int>, std::vector<int>> lacked_by_stretch(const std::string& csv) {
  std::map<std::pair<int, int>, std::vector<int>> lacked;
  std::istringstream rows(csv);
  std::string row;
  std::getline(rows, row);  // the header
  while (std::getline(rows, row)) {
    int first_entry, last_entry, first, last;
    char kind[16];
    if (std::sscanf(row.c_str(), "%d,%d,%*d,%*d,%*d,%*d,%15[a-z],%d,%d", &first_entry, &last_entry,
                    kind, &first, &last) != 5) {
      ADD_FAILURE() << "not a row: " << row;
      continue;
    }
    if (std::string(kind) != "lacked") continue;
    for (int k = first; k <= last; ++k) lacked[{first_entry, last_entry}].push_back(k);
  }
  return lacked;
}

// From imgrebuild's transcript: for every run of consecutive entries whose SSC, SP, ESC and EP
// lines are equal, the PN= lines of its last report (runs that lack nothing left out).
inline std::map<std::pair<int, int>, std::vector<int>> last_reports(const std::string& transcript) {
  struct Entry {
    std::string range;
    std::vector<int> lacked;
  };
  std::vector<Entry> entries;
  std::istringstream lines(transcript);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    int PN;
    if (line.rfind("SSC=", 0) == 0) {
      entries.push_back({line, {}});
    } else if (std::sscanf(line.c_str(), "PN=%d is lacked.", &PN) == 1) {
      entries.back().lacked.push_back(PN);
    }
  }
  std::map<std::pair<int, int>, std::vector<int>> runs;
  for (std::size_t first = 0; first < entries.size();) {
    std::size_t last = first;
    while (last + 1 < entries.size() && entries[last + 1].range == entries[first].range) ++last;
    if (!entries[last].lacked.empty()) {
      runs[{static_cast<int>(first), static_cast<int>(last)}] = entries[last].lacked;
    }
    first = last + 1;
  }
  return runs;
}

}  // namespace imgrebuild::testing

namespace imgrebuild::testing {

// A job with a bit of everything, SC_S 0, imagesize 3000:
//   0 a_0_0_0_3.txt  7 packets: 0, 1 twice with different payloads, 2, 4
//   1 b_0_0_0_3.txt  the same range again: 3, 5, 0 with another payload, 2 with the same one;
//                    the stretch lacks 6, packets 0 and 1 are in conflict
//   2 c_0_4_0_5.txt  4 packets; the file is missing
//   3 bad_0_9.txt    no range: refused
//   4 d_0_8_0_8.txt  2 packets, both there
// Positions 1537 to 2047 and from 2305 on lie in no entry's packets.
inline void write_mixed_job(const JobDir& job) {
  job.write("a_0_0_0_3.txt", packet(0xC0, 0) + packet(0xC0, 1) + packet(0xC0, 1, 0x20) +
                                 packet(0xC0, 2) + packet(0xC0, 4));
  job.write("b_0_0_0_3.txt",
            packet(0xC0, 3) + packet(0xC0, 5) + packet(0xC0, 0, 0x30) + packet(0xC0, 2));
  job.write("d_0_8_0_8.txt", packet(0xC0, 0) + packet(0xC0, 1));
  job.write("file_info.txt", job_file(3000, 5, 0,
                                      {"a_0_0_0_3.txt", "b_0_0_0_3.txt", "c_0_4_0_5.txt",
                                       "bad_0_9.txt", "d_0_8_0_8.txt"}));
}

inline const char kMixedJobErr[] =
    "imgcover: c_0_4_0_5.txt: cannot be read: No such file or directory\n"
    "imgcover: bad_0_9.txt: range refused: a range number is missing (PREFIX_SSC_SP_ESC_EP)\n";

}  // namespace imgrebuild::testing
