#include "cover/app/run.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "base/platform.h"
#include "base/version.h"
#include "cover/app/flags.h"
#include "cover/app/places.h"
#include "cover/app/plan.h"
#include "cover/app/run_parts.h"
#include "cover/app/survey_job.h"
#include "cover/app/watch_run.h"
#include "cover/report/exit_status.h"
#include "cover/report/message.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {
namespace {

// --help or --version on `report`.
RunResult say_help_or_version(const Plan& plan, TextOut& report) {
  if (plan.help) {
    report.put(usage_text());
    report.say("Report problems through %s.\nThe manual: imgcover(1)\n", kReportTo);
  } else {
    report.say("imgcover %s\n", kVersion);
    for (const char* line : kCopyrightLines) report.say("%s\n", line);
  }
  return {!report.flush(), false, false};
}

// What is wrong with the command line, said on `err`; false when nothing is. A number after a
// bare --requests that names no directory is told of in place of any other usage error, which it
// is the likely cause of: `--requests 8` and 64 directories would otherwise be told that at most
// 64 JOBDIRs may be given.
bool bad_usage(const Plan& plan, const std::string& usage, const std::filesystem::path& cwd,
               TextOut& err) {
  if (plan.requests_value_at >= 0) {
    const std::string& value = plan.survey.job_dirs[plan.requests_value_at];
    std::error_code ec;
    if (!std::filesystem::is_directory(resolve(cwd, value), ec)) {
      say_requests_value(err, value);
      return true;
    }
  }
  if (!usage.empty()) {
    say_usage(err, usage);
    return true;
  }
  if (!simd_choice().known) {
    say_unknown_converter(err, simd_choice().requested);
    return true;
  }
  return false;
}

RunResult run_job(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                  const std::filesystem::path& cwd, bool out_is_terminal) {
  // The two buffers are not taken on the stack, which may have no room for them.
  const auto err_buffer = std::make_unique<TextOut>(err);
  const auto report_buffer = std::make_unique<TextOut>(out);
  TextOut& err_out = *err_buffer;
  TextOut& report = *report_buffer;
  Plan plan;
  const std::string usage = make_plan(argc, argv, plan);
  if (usage.empty() && (plan.help || plan.version)) return say_help_or_version(plan, report);
  if (bad_usage(plan, usage, cwd, err_out)) return kTrouble;
  const std::unique_ptr<Places> places_buffer = places_of(plan, cwd);
  Places& places = *places_buffer;
  if (names_a_job_file(places, err_out)) return kTrouble;
  if (!read_request_inputs(plan, cwd, places, err_out)) return kTrouble;

  const auto run = std::make_unique<RunParts>(plan, places, argc, argv, report, err_out);
  if (plan.watch.on) {
    // A watch checks the stations' headers at every survey, and goes on watching when they
    // differ.
    return watch_jobs(*run, places, plan, cwd, out_is_terminal, report, err_out);
  }
  if (headers_differ(*run, plan, err_out)) return kTrouble;
  return survey_job(*run, places, plan, report, err_out);
}

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        const std::filesystem::path& cwd, bool out_is_terminal) {
  try {
    return exit_status(run_job(argc, argv, out, err, cwd, out_is_terminal));
  } catch (const std::bad_alloc&) {
    // What the C++ library throws of its own, past the new-handler.
    err.flush();
    end_short_of_memory();
  }
}

void end_short_of_memory() {
  (void)std::fputs(kNoMemoryMessage, stderr);
  std::_Exit(exit_status(kTrouble));
}

}  // namespace imgrebuild::cover
