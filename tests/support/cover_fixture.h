// Whole runs of imgcover in a scratch job directory, and what they print.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cover/app/run.h"
#include "job_fixture.h"

namespace imgrebuild::testing {

// What joins the job directory and a file's name in imgcover's messages and reports: '\' on
// Windows, '/' elsewhere; kJsonSep as JSON writes it.
#ifdef _WIN32
inline const std::string kSep = "\\";
inline const std::string kJsonSep = "\\\\";
#else
inline const std::string kSep = "/";
inline const std::string kJsonSep = "/";
#endif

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

// The packets of `--requests --packet-lists` lines, by range ("0:0-0:63"), one number each; the
// lines of page ranges alone (bytes no entry covers) are left out.
inline std::map<std::string, std::vector<int>> packets_by_range(const std::string& lines) {
  std::map<std::string, std::vector<int>> packets;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string range, list;
    if (!(words >> range >> list) || list.find(':') != std::string::npos) continue;
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
      int first = 0, last = 0;
      if (std::sscanf(item.c_str(), "%d-%d", &first, &last) != 2) last = first;
      for (int k = first; k <= last; ++k) packets[range].push_back(k);
    }
  }
  return packets;
}

// From imgrebuild's transcript: for every run of consecutive entries whose SSC, SP, ESC and EP
// lines are equal, by range ("0:0-0:63"), the PN= lines of its last report that `keep` keeps
// (runs that lack nothing left out). Expects every range in one run.
template <typename Keep>
std::map<std::string, std::vector<int>> last_reports(const std::string& transcript, Keep keep) {
  std::map<std::string, std::vector<int>> runs;
  std::istringstream lines(transcript);
  std::string line, range;
  int SSC = 0, SP = 0, ESC = 0, EP = 0;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    int PN;
    if (std::sscanf(line.c_str(), "SSC=%d SP=%d ESC=%d EP=%d", &SSC, &SP, &ESC, &EP) == 4) {
      range = std::to_string(SSC) + ":" + std::to_string(SP) + "-" + std::to_string(ESC) + ":" +
              std::to_string(EP);
      runs.erase(range);  // a later pass of the run: its report is the one that counts
    } else if (std::sscanf(line.c_str(), "PN=%d is lacked.", &PN) == 1 &&
               keep(SSC, SP, ESC, EP, PN)) {
      runs[range].push_back(PN);
    }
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
