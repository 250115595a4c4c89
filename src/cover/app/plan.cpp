/*
 * Builds the plan of a run and rejects option combinations that cannot work together. make_plan()
 * reads the flags, then runs check_together() and check_stations(), and the first non-empty
 * message ends it. The checks depend on fields the flags have filled, and check_stations() also
 * completes the plan by setting job_dir. Directory names are compared by spelling alone, without
 * touching the disk.
 */
#include "cover/app/plan.h"

#include <filesystem>

#include "cover/app/flags.h"

namespace imgrebuild::cover {
namespace {

// Two of the files asked for under one name, or "".
std::string same_file_twice(const Plan& plan) {
  // Names are compared as typed, so "a.png" and "./a.png" pass here. Starting b at a + 1 visits
  // each pair once and never compares a file with itself.
  const std::string* files = plan.outputs;
  for (int a = 0; a < kOutputKinds; ++a) {
    for (int b = a + 1; b < kOutputKinds; ++b) {
      if (!files[a].empty() && files[a] == files[b]) {
        return std::string(option_of(static_cast<OutputKind>(a))) + " and " +
               option_of(static_cast<OutputKind>(b)) + " name the same file";
      }
    }
  }
  return "";
}

// What is wrong with the options that shape the page ranges, or "".
std::string check_shaping(const Plan& plan) {
  const RequestSettings& r = plan.requests;
  if (plan.ledger.tuned && plan.ledger.file.empty()) {
    return "--hold-off, --give-up and --drop-given-up read the ledger: give them with --ledger";
  }
  // Only the first option found in this order is named: with both --join and --ledger, the message
  // speaks of --join.
  const char* shaping = r.budget.line_chars > 0     ? "--budget"
                        : r.budget.join > 0         ? "--join"
                        : !r.first.empty()          ? "--first"
                        : !r.domain.empty()         ? "--domain"
                        : !plan.ledger.file.empty() ? "--ledger"
                                                    : nullptr;
  if (shaping != nullptr && r.per_line == 0) {
    return std::string(shaping) + " shapes the request lines: give it with --requests";
  }
  if (shaping != nullptr && r.packet_lists) {
    return std::string(shaping) + " shapes the page ranges: give it without --packet-lists";
  }
  return "";
}

// What is wrong with the options taken together, or "".
std::string check_together(const Plan& plan) {
  const RequestSettings& r = plan.requests;
  if (r.per_line > 0 && plan.format_given) {
    return "--requests prints its lines instead of a report: give it without --format";
  }
  if (r.per_line == 0 && (r.packet_lists || !r.conflicts)) {
    return std::string(r.packet_lists ? "--packet-lists" : "--no-conflicts") +
           " shapes the request lines: give it with --requests";
  }
  // Runs after the test above, so with per_line 0 --packet-lists is reported before any shaping
  // option.
  if (std::string error = check_shaping(plan); !error.empty()) return error;
  const char* watch_option = plan.watch_option_given;
  if ((watch_option != nullptr || plan.watch.until_finished) && !plan.watch.on) {
    return std::string(watch_option != nullptr ? watch_option : "--until-finished") +
           " needs --watch";
  }
  // A plain --watch passes although report is kText by default, since format_given is false;
  // --format=csv is refused, and so is an explicit text format.
  if (plan.watch.on &&
      (r.per_line > 0 || (plan.format_given && plan.report != ReportKind::kJson))) {
    return "--watch prints a live view or JSON lines: give it without --requests, or with "
           "--format=json alone";
  }
  return same_file_twice(plan);
}

// The checks of several JOBDIRs and --requests-for; sets job_dir to the first JOBDIR, "" when
// none was given.
std::string check_stations(Plan& plan) {
  SurveySettings& s = plan.survey;
  // With no JOBDIR one empty name is added, meaning the current directory. This keeps front()
  // valid and gives later loops over job_dirs at least one entry.
  if (s.job_dirs.empty()) s.job_dirs.emplace_back();
  s.job_dir = s.job_dirs.front();
  if (!plan.ledger.file.empty() && s.job_dirs.size() > 1) {
    return "--ledger keeps one station's requests: give it with one JOBDIR";
  }
  const std::string& only_for = plan.requests.only_for;
  if (!only_for.empty()) {
    if (plan.requests.per_line == 0) {
      return "--requests-for picks the request lines: give it with --requests";
    }
    // Must follow the filling of job_dirs, which requests_station() searches: with no JOBDIR
    // given, "--requests-for=." still matches the empty name.
    if (requests_station(plan) < 0) {
      return std::string("--requests-for names '") + only_for +
             "', which is none of the JOBDIRs given";
    }
  }
  return "";
}

}  // namespace

bool same_dir_name(const std::string& a, const std::string& b) {
  auto normal = [](const std::string& name) {
    // Normalizing turns "./a" into "a" but keeps the final slash of "a/", which shows as a missing
    // filename; taking the parent path then gives "a". Symbolic links are not followed, so two
    // names for one directory can still differ.
    std::filesystem::path p = std::filesystem::path(name.empty() ? "." : name).lexically_normal();
    if (p.has_parent_path() && !p.has_filename()) p = p.parent_path();
    return p;
  };
  return normal(a) == normal(b);
}

int requests_station(const Plan& plan) {
  const std::vector<std::string>& dirs = plan.survey.job_dirs;
  if (plan.requests.only_for.empty()) return -1;
  // When several JOBDIRs match, the first one's index is returned.
  for (std::size_t k = 0; k < dirs.size(); ++k) {
    if (same_dir_name(dirs[k], plan.requests.only_for)) return static_cast<int>(k);
  }
  return -1;
}

std::string make_plan(int argc, const char* const* argv, Plan& plan) {
  // On an error the plan keeps what was read so far; bad_usage() still looks at requests_value_at
  // and job_dirs in it.
  if (std::string error = read_flags(argc, argv, plan); !error.empty()) return error;
  if (std::string error = check_together(plan); !error.empty()) return error;
  if (std::string error = check_stations(plan); !error.empty()) return error;
  // No requested format is lost here, because check_together() has already refused --format with
  // --requests.
  if (plan.requests.per_line > 0) plan.report = ReportKind::kRequests;
  return "";
}

}  // namespace imgrebuild::cover
