// Where a run reads and writes: the job directories and their files, the outputs under their
// guard, the ledger and the domain of the request lines, from the plan and the caller's directory.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cover/app/plan.h"
#include "cover/files/output_file.h"
#include "cover/files/output_kind.h"
#include "cover/report/ledger.h"
#include "cover/report/request_plan.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// `name` taken from `cwd`, or as it stands when it is absolute or `cwd` is empty.
std::filesystem::path resolve(const std::filesystem::path& cwd, const std::string& name);

struct Places {
  // May throw std::bad_alloc.
  explicit Places(std::vector<std::filesystem::path> job_dirs);

  // The first JOBDIR, as opened.
  const std::filesystem::path& dir() const { return dirs.front(); }
  bool asked(OutputKind kind) const { return output[static_cast<int>(kind)] >= 0; }

  std::vector<std::filesystem::path> dirs;  // every JOBDIR, in order
  // Each JOBDIR's name, its file_info.txt and its output.bin, as opened.
  std::vector<std::string> dir_names, job_files, images;
  OutputFiles outputs;  // every output and --ledger, which is appended to but guarded with them
  int output[kOutputKinds];        // each kind's number in `outputs`, or -1
  bool clashed = false;            // the last outputs_clash(): nothing of that survey is written
  std::vector<ByteRange> domain;   // --domain's finished blocks
  std::unique_ptr<Ledger> ledger;  // --ledger
  std::string ledger_path;         // as given
  std::string ledger_file;         // as opened
};

// The places of `plan`, every output added to the guard (may throw std::bad_alloc).
std::unique_ptr<Places> places_of(const Plan& plan, const std::filesystem::path& cwd);

// Says so and returns true when an output is a job's file_info.txt or output.bin, or another
// output.
bool names_a_job_file(Places& places, TextOut& err);

// Reads the ledger and the domain of the request lines, when they are given; false, having said
// why, when one cannot be used.
bool read_request_inputs(const Plan& plan, const std::filesystem::path& cwd, Places& places,
                         TextOut& err);

}  // namespace imgrebuild::cover
