/*
 * Turns the names in a checked plan into the paths the run opens. places_of() resolves the job
 * directories, then registers the requested outputs and the ledger with one guard. run_job() calls
 * names_a_job_file() next, so a clash ends the run before read_request_inputs() loads the ledger
 * and the domain. The Places object is shared by these steps and keeps what they load.
 */
#include "cover/app/places.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/line_reader.h"
#include "cover/app/flags.h"
#include "cover/report/domain.h"
#include "cover/report/message.h"

namespace imgrebuild::cover {
namespace {

static_assert(kOutputKinds + 1 <= OutputFiles::kMax, "the guard holds every output and the ledger");

// The longest of the job directories' names, resolved.
std::size_t longest_of(const std::vector<std::filesystem::path>& dirs) {
  // Stays 0 for an empty list.
  std::size_t n = 0;
  for (const std::filesystem::path& dir : dirs) n = std::max(n, dir.string().size());
  return n;
}

}  // namespace

std::filesystem::path resolve(const std::filesystem::path& cwd, const std::string& name) {
  std::filesystem::path path(name);
  if (cwd.empty() || path.is_absolute()) return path;
  // An empty name yields cwd itself, because joining an empty path would add a trailing separator.
  return name.empty() ? cwd : cwd / path;
}

// dirs must stay declared before outputs: the size passed to outputs is measured on dirs after
// job_dirs has been moved into it. That size is the longest directory, one separator and
// kMaxLineChars.
Places::Places(std::vector<std::filesystem::path> job_dirs)
    : dirs(std::move(job_dirs)), outputs(longest_of(dirs) + 1 + kMaxLineChars) {
  // asked() takes any number from 0 up as requested, so kinds that are never added must hold -1.
  std::fill(std::begin(output), std::end(output), -1);
  for (const std::filesystem::path& d : dirs) {
    dir_names.push_back(d.string());
    job_files.push_back((d / "file_info.txt").string());
    images.push_back((d / "output.bin").string());
  }
}

std::unique_ptr<Places> places_of(const Plan& plan, const std::filesystem::path& cwd) {
  std::vector<std::filesystem::path> dirs;
  for (const std::string& dir : plan.survey.job_dirs) dirs.push_back(resolve(cwd, dir));
  auto places = std::make_unique<Places>(std::move(dirs));
  auto output = [&](const char* option, const std::string& name) {
    return places->outputs.add(option, name, resolve(cwd, name).string());
  };
  for (int kind = 0; kind < kOutputKinds; ++kind) {
    const std::string& name = plan.outputs[kind];
    if (!name.empty()) {
      places->output[kind] = output(option_of(static_cast<OutputKind>(kind)), name);
    }
  }
  // The ledger's number is dropped, as output[] has slots for output kinds only; adding it is what
  // puts it under the guard.
  if (!plan.ledger.file.empty()) (void)output("--ledger", plan.ledger.file);
  return places;
}

bool names_a_job_file(Places& places, TextOut& err) {
  for (std::size_t k = 0; k < places.dirs.size(); ++k) {
    // Stops at the first directory whose job files clash, so later ones are not reported.
    if (say_output_problems(err, places.outputs.clash_before_reading(places.job_files[k].c_str(),
                                                                     places.images[k].c_str()))) {
      return true;
    }
  }
  return false;
}

bool read_request_inputs(const Plan& plan, const std::filesystem::path& cwd, Places& places,
                         TextOut& err) {
  const std::string& ledger = plan.ledger.file;
  if (!ledger.empty()) {
    places.ledger_path = ledger;
    places.ledger_file = resolve(cwd, ledger).string();
    places.ledger = std::make_unique<Ledger>();
    // The ledger is one of the outputs (names_a_job_file() and outputs_clash() guard it).
    std::vector<std::int64_t> skipped;
    // Only a problem with the file as a whole ends the run; skipped records are reported by line
    // below and the rest is used.
    if (say_file_problem(err, ledger, places.ledger->read(places.ledger_file.c_str(), skipped))) {
      return false;
    }
    for (const std::int64_t line : skipped) say_record_skipped(err, ledger, line);
  }
  const std::string& domain = plan.requests.domain;
  if (!domain.empty()) {
    if (say_file_problem(err, domain,
                         read_domain(resolve(cwd, domain).string().c_str(), places.domain))) {
      return false;
    }
  }
  return true;
}

}  // namespace imgrebuild::cover
