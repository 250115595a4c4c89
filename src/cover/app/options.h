// imgcover's command line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cover/files/output_kind.h"
#include "cover/survey/checksum.h"

namespace imgrebuild::cover {

enum class Format { kText, kJson, kCsv };

struct Options {
  Format format = Format::kText;
  std::int32_t requests = 0;      // ranges per --requests line; 0 when not asked for
  bool bare_requests = false;     // --requests without =N
  bool packet_lists = false;      // --packet-lists: the requests as the stretches' packets
  bool conflicts = true;          // --no-conflicts clears it: the requests leave conflicts out
  std::int64_t budget_chars = 0;  // --budget=CHARS[,LINES]: characters a request line; 0: none
  std::int64_t budget_lines = 0;  // and request lines; 0: any number
  std::int64_t join = 0;          // --join=PAGES
  // --first=RANGES: absolute pages (sector * 1024 + page), first and last of each, in order.
  std::vector<std::pair<std::int64_t, std::int64_t>> first;
  std::string domain;                 // --domain=FILE, empty when not given
  std::string ledger;                 // --ledger=FILE, empty when not given
  double hold_off = 3600;             // --hold-off=SECONDS
  std::int32_t give_up = 3;           // --give-up=K
  bool drop_given_up = false;         // --drop-given-up
  bool ledger_tuned = false;          // one of the three given
  std::string job_dir;                // the first JOBDIR as given; empty for the current directory
  std::vector<std::string> job_dirs;  // every JOBDIR as given, in order (at least job_dir)
  bool confine = false;               // --confine: only files inside the JOBDIRs are read
  bool vote = false;                  // --vote: accepted, the stations' rows shown
  bool keep_conflicts = false;        // --keep-conflicts: no byte is settled by its copies
  bool expect = false;                // --expect=ALGO:HEX given: `expected` holds it
  ExpectedChecksum expected;
  std::string requests_for;  // --requests-for=JOBDIR: one of job_dirs, or empty
  // Each output's FILE as given (--png=FILE and so on), by kind; empty when not asked for.
  std::string outputs[kOutputKinds];
  bool watch = false;               // --watch
  bool until_finished = false;      // --until-finished
  std::int64_t interval_ms = 1000;  // --interval=SECONDS
  std::int64_t settle_ms = 10000;   // --settle=SECONDS
  std::int64_t sync_ms = 0;         // --sync=SECONDS
  bool help = false;                // --help or -h
  bool version = false;
  // The JOBDIR (its index in job_dirs) that followed a bare --requests and is all digits: a
  // value meant for it ("--requests 8"), unless it names a directory. -1 for none.
  int requests_value_at = -1;
};

// Ranges per line of a bare --requests.
inline constexpr std::int32_t kDefaultRequests = 32;
// The fewest characters --budget takes: the shortest range, "0:0-0:0".
inline constexpr std::int64_t kMinBudgetChars = 7;
// The most ranges --first takes.
inline constexpr std::int32_t kMaxFirst = 64;

// Reads argv[1] to argv[argc - 1]: options as --name=value or --name value (a bare --requests
// takes no value; give it as --requests=N), "--" ending them, at most kMaxStations JOBDIRs.
// Returns an empty string, or what is wrong with the command line.
std::string parse_options(int argc, const char* const* argv, Options& options);

// The option that asks for an output of `kind` ("--png").
const char* option_of(OutputKind kind);

// Whether two JOBDIRs name one directory as written ("a", "./a", "a/"; "" the current one).
bool same_dir_name(const std::string& a, const std::string& b);

// The text of --help.
extern const char kUsage[];

}  // namespace imgrebuild::cover
