// Jobs cut by dumpgen, the way an operator's rehearsal makes them, into a scratch job folder.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "job_fixture.h"

namespace imgrebuild::testing {

// Writes `input` to the job folder as input.bin and has dumpgen, with its blank-separated
// `options`, cut it into a job there. A failure of dumpgen fails the calling test.
inline void cut_with_dumpgen(const JobDir& job, const std::string& input,
                             const std::string& options) {
  job.write("input.bin", input);
  std::vector<std::string> args;
  std::istringstream words(options);
  for (std::string word; words >> word;) args.push_back(word);
  args.push_back((job.path() / "input.bin").string());
  args.push_back(job.path().string());
  const ProcessResult r = run_program(DUMPGEN, args, job.path(), Input::kEmpty);
  ASSERT_EQ(r.exit_status, 0) << options << ": " << r.err;
}

// Has dumpgen, with its blank-separated `options`, cut the dumps of `ranges` (blank-separated
// SSC:SP-ESC:EP, given as one argument) from the job folder's input.bin into its job.
inline ProcessResult redump_with_dumpgen(const JobDir& job, const std::string& ranges,
                                         const std::string& options = "") {
  std::vector<std::string> args;
  std::istringstream words(options);
  for (std::string word; words >> word;) args.push_back(word);
  args.push_back("--redump=" + ranges);
  args.push_back((job.path() / "input.bin").string());
  args.push_back(job.path().string());
  return run_program(DUMPGEN, args, job.path(), Input::kEmpty);
}

}  // namespace imgrebuild::testing
