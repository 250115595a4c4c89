// The plan of one imgcover run: its command line, read once (flags.h) and checked as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cover/files/output_kind.h"
#include "cover/report/ledger.h"
#include "cover/report/page_ranges.h"
#include "cover/report/request_plan.h"
#include "cover/survey/checksum.h"

namespace imgrebuild::cover {

// What a survey writes on standard output: its report, or the request lines. Under --watch the
// live view stands for the text report and JSON lines for the JSON one.
enum class ReportKind { kText, kJson, kCsv, kRequests };

// --requests and the options that shape its lines.
struct RequestSettings {
  std::int32_t per_line = 0;     // ranges a line (--requests=N); 0 when not asked for
  bool bare = false;             // --requests without =N
  bool packet_lists = false;     // --packet-lists: the requests as the stretches' packets
  bool conflicts = true;         // --no-conflicts clears it: the requests leave conflicts out
  RequestBudget budget;          // --budget=CHARS[,LINES] and --join=PAGES (its per_line unused)
  std::vector<PageRange> first;  // --first=RANGES: absolute pages, in the order given
  std::string domain;            // --domain=FILE, empty when not given
  std::string only_for;          // --requests-for=JOBDIR: one of the JOBDIRs, or empty
};

// --ledger and the options that tune it.
struct LedgerPlan {
  std::string file;         // --ledger=FILE, empty when not given
  LedgerSettings settings;  // --hold-off, --give-up, --drop-given-up
  bool tuned = false;       // one of the three given
};

// The jobs read and how their copies are judged.
struct SurveySettings {
  std::string job_dir;                // the first JOBDIR as given; empty for the current directory
  std::vector<std::string> job_dirs;  // every JOBDIR as given, in order (at least job_dir)
  bool confine = false;               // --confine: only files inside the JOBDIRs are read
  bool vote = false;                  // --vote: accepted, the stations' rows shown
  bool keep_conflicts = false;        // --keep-conflicts: no byte is settled by its copies
  bool expect = false;                // --expect=ALGO:HEX given: `expected` holds it
  ExpectedChecksum expected;
};

// --watch and its settings.
struct WatchPlan {
  bool on = false;                  // --watch
  bool until_finished = false;      // --until-finished
  std::int64_t interval_ms = 1000;  // --interval=SECONDS
  std::int64_t settle_ms = 10000;   // --settle=SECONDS
  std::int64_t sync_ms = 0;         // --sync=SECONDS
};

// What the command line asks for. Filled by the flags' setters, then checked by make_plan().
struct Plan {
  ReportKind report = ReportKind::kText;  // --format=FORMAT, or kRequests with --requests
  RequestSettings requests;
  LedgerPlan ledger;
  SurveySettings survey;
  WatchPlan watch;
  // Each output's FILE as given (--png=FILE and so on), by kind; empty when not asked for.
  std::string outputs[kOutputKinds];
  bool help = false;     // --help or -h
  bool version = false;  // --version
  // The JOBDIR (its index in job_dirs) that followed a bare --requests and is all digits: a
  // value meant for it ("--requests 8"), unless it names a directory. -1 for none.
  int requests_value_at = -1;
  // Of the reading alone, for the checks: --format was given; the first of the options that
  // need --watch that was given (nullptr for none).
  bool format_given = false;
  const char* watch_option_given = nullptr;
};

// The fewest characters --budget takes: the shortest range, "0:0-0:0".
inline constexpr std::int64_t kMinBudgetChars = 7;
// The most ranges --first takes.
inline constexpr std::int32_t kMaxFirst = 64;

// Reads argv[1] to argv[argc - 1] into `plan` (read_flags()) and checks the options taken
// together. Returns an empty string, or what is wrong with the command line.
std::string make_plan(int argc, const char* const* argv, Plan& plan);

// Whether two JOBDIRs name one directory as written ("a", "./a", "a/"; "" the current one).
bool same_dir_name(const std::string& a, const std::string& b);

// The index in `job_dirs` of the JOBDIR that --requests-for names, -1 when it names none.
int requests_station(const Plan& plan);

}  // namespace imgrebuild::cover
