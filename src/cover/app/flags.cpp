/*
 * Reads imgcover's command line into a Plan and writes the text of --help, both from the one table
 * kFlags. read_flags() walks the arguments, keeps operands as job directories and hands options to
 * read_flag(), which finds the row, gets its value through value_of() and calls the row's setter.
 * Setters store into the Plan and return an error text, where an empty one means success; the
 * first error ends the reading and leaves the Plan partly filled. Whether options go together is
 * not judged here, since a later argument may still supply what an earlier one needs.
 */
#include "cover/app/flags.h"

#include <cstdio>
#include <cstring>

#include "cover/app/flag_values.h"
#include "cover/survey/limits.h"
#include "entry/entry.h"

namespace imgrebuild::cover {
namespace {

// How a flag takes its value.
enum class Takes {
  kNothing,  // --watch
  kValue,    // --png=FILE or --png FILE
  kEquals,   // --requests or --requests=N: a value only after '='
};

// Declared ahead because Setter takes a Flag and Flag holds a Setter.
struct Flag;
// Sets what `flag` asks for in `plan`, `value` its value (nullptr when it is given without
// one); returns what is wrong with it, or "".
using Setter = std::string (*)(const Flag& flag, const char* value, Plan& plan);

// The setter is handed its own row, so one function can serve several flags: it takes the name for
// its messages and `output` for its target from there.
struct Flag {
  const char* name;   // "--png"
  const char* alias;  // another name ("-h"), or nullptr
  Takes takes;
  const char* shown;  // as --help shows it: "--png=FILE"
  const char* help;   // its lines in --help, each ended by a line feed
  Setter set;
  int output = -1;  // the OutputKind that it asks for, -1 for none
};

// Builds, for instance, "--hold-off takes seconds from 0 to 1000000000, not 'x'".
std::string not_value(const Flag& flag, const char* takes, const char* value) {
  return std::string(flag.name) + " takes " + takes + ", not '" + value + "'";
}

// The options that need --watch: the first given is named when it lacks.
std::string set_seconds(const char* value, const Flag& flag, std::int64_t& ms, Plan& plan) {
  // Noted before the value is read and kept from then on, so a later option does not replace it.
  // The pointer stays valid because the name is a string literal of the table.
  if (plan.watch_option_given == nullptr) plan.watch_option_given = flag.name;
  if (read_seconds(value, ms)) return "";
  return not_value(flag, "seconds from 0 to 86400 (at most 3 decimals)", value);
}

std::string set_format(const char* value, Plan& plan) {
  // Tells a given --format=text from the default, which `report` alone could not.
  plan.format_given = true;
  if (std::strcmp(value, "text") == 0) {
    plan.report = ReportKind::kText;
  } else if (std::strcmp(value, "json") == 0) {
    plan.report = ReportKind::kJson;
  } else if (std::strcmp(value, "csv") == 0) {
    plan.report = ReportKind::kCsv;
  } else {
    return std::string("--format takes text, json or csv, not '") + value + "'";
  }
  return "";
}

std::string set_requests(const Flag& flag, const char* value, Plan& plan) {
  RequestSettings& r = plan.requests;
  // Only a missing value makes the option bare. "--requests=" arrives here as an empty text, which
  // read_number() refuses. If the flag is repeated, the last one decides, because both fields are
  // set anew.
  r.bare = value == nullptr;
  std::int64_t n = kRangesPerLine;
  if (!r.bare && !read_number(value, 1, 1000000, n)) {
    return not_value(flag, "a number of ranges from 1 to 1000000", value);
  }
  // The range checked above fits 32 bits, so the cast loses nothing.
  r.per_line = static_cast<std::int32_t>(n);
  return "";
}

std::string set_budget(const Flag& flag, const char* value, Plan& plan) {
  RequestBudget& b = plan.requests.budget;
  // Writes straight into the plan, possibly in part when the value is wrong; that does no harm to
  // a run, as the error ends the reading of the flags.
  if (read_budget(value, kMinBudgetChars, b.line_chars, b.lines)) return "";
  // The temporary string behind c_str() lives until the end of this full expression, and
  // not_value() has copied it into its result by then.
  return not_value(flag,
                   ("CHARS (" + std::to_string(kMinBudgetChars) +
                    " to 1000000) or CHARS,LINES (LINES 1 to 1000000)")
                       .c_str(),
                   value);
}

std::string set_hold_off(const Flag& flag, const char* value, Plan& plan) {
  std::int64_t seconds = 0;
  // Set whatever the value is, so that giving the default 3600 still counts as having used a
  // --ledger option.
  plan.ledger.tuned = true;
  if (!read_number(value, 0, 1000000000, seconds)) {
    return not_value(flag, "seconds from 0 to 1000000000", value);
  }
  // A double holds every whole number of this range exactly.
  plan.ledger.settings.hold_off = static_cast<double>(seconds);
  return "";
}

std::string set_give_up(const Flag& flag, const char* value, Plan& plan) {
  std::int64_t asks = 0;
  plan.ledger.tuned = true;
  if (!read_number(value, 1, 1000, asks))
    return not_value(flag, "a number of asks from 1 to 1000", value);
  plan.ledger.settings.give_up = static_cast<std::int32_t>(asks);
  return "";
}

// A flag that sets a switch of the plan, or of one of its parts.
template <bool Plan::*kSwitch>
std::string set_flag(const Flag& /*flag*/, const char* /*value*/, Plan& plan) {
  // The member to set is a template argument, so each switch gets a plain function that fits the
  // Setter pointer in the table.
  plan.*kSwitch = true;
  return "";
}
// The same one level down: kPart picks the member of Plan and kSwitch the bool within it. kValue
// is false for a flag that turns something off, as --no-conflicts does.
template <auto kPart, auto kSwitch, bool kValue = true>
std::string set_flag_in(const Flag& /*flag*/, const char* /*value*/, Plan& plan) {
  plan.*kPart.*kSwitch = kValue;
  return "";
}

// A name that may not be empty, `what` it names.
std::string set_name(const Flag& flag, std::string& name, const char* value,
                     const char* what = "a file name") {
  // Stored before the check; an empty name such as the one from "--png=" is then reported and ends
  // the reading.
  name = value;
  return *value == '\0' ? std::string(flag.name) + " needs " + what : "";
}

// Usable only in a row that sets `output`, because the default of -1 would index before the start
// of plan.outputs.
std::string set_output(const Flag& flag, const char* value, Plan& plan) {
  return set_name(flag, plan.outputs[flag.output], value);
}

// The help of --requests says how many pages one entry holds.
static_assert(kMaxPages == 1273, "the help text of --requests states kMaxPages");

// Every flag, in the order --help lists them.
constexpr Flag kFlags[] = {
    {"--format", nullptr, Takes::kValue, "--format=FORMAT",
     "text (default): one row per stretch and the totals;\n"
     "json: one object; csv: one row per run of bytes of one state\n",
     [](const Flag&, const char* v, Plan& p) { return set_format(v, p); }},
    {"--requests", nullptr, Takes::kEquals, "--requests[=N]",
     "instead of the report, the page ranges that hold every byte\n"
     "still wanted, \"SSC:SP-ESC:EP\" parted by blanks, at most N a\n"
     "line (default 32), none longer than 1273 pages\n",
     set_requests},
    {"--packet-lists", nullptr, Takes::kNothing, "--packet-lists",
     "with --requests: a line per stretch, \"SSC:SP-ESC:EP 3,15-17\"\n",
     set_flag_in<&Plan::requests, &RequestSettings::packet_lists>},
    {"--no-conflicts", nullptr, Takes::kNothing, "--no-conflicts",
     "with --requests: leave out the bytes in conflict\n",
     set_flag_in<&Plan::requests, &RequestSettings::conflicts, false>},
    {"--budget", nullptr, Takes::kValue, "--budget=CHARS[,LINES]",
     "with --requests: at most CHARS characters a line and\n"
     "LINES lines; a bare --requests then puts no number of\n"
     "ranges on a line; what does not fit is said on stderr\n",
     set_budget},
    {"--join", nullptr, Takes::kValue, "--join=PAGES",
     "with --requests: join two ranges across at most PAGES\n"
     "received pages, which are asked for again (default 0)\n",
     [](const Flag& f, const char* v, Plan& p) {
       // The number goes straight into the plan; 0 is allowed and joins no ranges across received
       // pages.
       if (read_number(v, 0, kMaxPages, p.requests.budget.join)) return std::string();
       return not_value(f, ("a number of pages from 0 to " + std::to_string(kMaxPages)).c_str(), v);
     }},
    {"--first", nullptr, Takes::kValue, "--first=RANGES",
     "with --requests: ask for the pages inside RANGES first,\n"
     "SSC:SP-ESC:EP parted by commas, in the order given\n",
     [](const Flag&, const char* v, Plan& p) {
       // read_page_ranges() clears the list first, so a second --first replaces the ranges of the
       // one before instead of adding to them.
       return read_page_ranges(v, kMaxFirst, p.requests.first);
     }},
    {"--domain", nullptr, Takes::kValue, "--domain=FILE",
     "with --requests: judge and ask for only the finished (+)\n"
     "blocks of the GNU ddrescue mapfile FILE\n",
     [](const Flag& f, const char* v, Plan& p) { return set_name(f, p.requests.domain, v); }},
    {"--ledger", nullptr, Takes::kValue, "--ledger=FILE",
     "with --requests: leave out the pages asked for and not yet\n"
     "answered, ask last for those asked K times; append the\n"
     "lines asked for to FILE (one JSON line each)\n",
     [](const Flag& f, const char* v, Plan& p) { return set_name(f, p.ledger.file, v); }},
    {"--hold-off", nullptr, Takes::kValue, "--hold-off=SECONDS",
     "with --ledger: how long an ask stays in flight while no\n"
     "new entry could answer it (default 3600)\n",
     set_hold_off},
    {"--give-up", nullptr, Takes::kValue, "--give-up=K",
     "with --ledger: give up a page after K asks (default 3)\n", set_give_up},
    {"--drop-given-up", nullptr, Takes::kNothing, "--drop-given-up",
     "with --ledger: leave the given-up pages out altogether\n",
     [](const Flag&, const char*, Plan& p) {
       // One assignment sets both: the switch itself, and the mark that a --ledger option was
       // used.
       p.ledger.settings.drop_given_up = p.ledger.tuned = true;
       return std::string();
     }},
    {"--png", nullptr, Takes::kValue, "--png=FILE",
     "also write the coverage map, one cell per packet, as PNG\n", set_output,
     static_cast<int>(OutputKind::kPng)},
    {"--mapfile", nullptr, Takes::kValue, "--mapfile=FILE",
     "also write a GNU ddrescue mapfile of the image\n", set_output,
     static_cast<int>(OutputKind::kMapfile)},
    {"--image", nullptr, Takes::kValue, "--image=FILE",
     "also write the image: the value the copies agree on or settled,\n"
     "the last copy in job order where a conflict stands, 0xFF where\n"
     "nothing was received\n",
     set_output, static_cast<int>(OutputKind::kImage)},
    {"--keep-conflicts", nullptr, Takes::kNothing, "--keep-conflicts",
     "keep every byte whose copies disagree in conflict; by default\n"
     "a strict majority of its distinct copies (every pass, every\n"
     "station, whatever their ranges) settles it\n",
     set_flag_in<&Plan::survey, &SurveySettings::keep_conflicts>},
    {"--vote", nullptr, Takes::kNothing, "--vote",
     "accepted for older command lines: the copies settle by default\n",
     set_flag_in<&Plan::survey, &SurveySettings::vote>},
    {"--expect", nullptr, Takes::kValue, "--expect=ALGO:HEX",
     "the image's checksum as the device reports it (crc32:HEX or\n"
     "sha256:HEX): finished also needs the image to match it; a\n"
     "mismatch tries the values of the bytes in conflict\n",
     [](const Flag&, const char* v, Plan& p) {
       // Set before the checksum is parsed; when parse_expected() returns an error text, that text
       // ends the reading anyway.
       p.survey.expect = true;
       return parse_expected(v, p.survey.expected);
     }},
    {"--requests-for", nullptr, Takes::kValue, "--requests-for=JOBDIR",
     "with --requests: only what lies in that station's\n"
     "entries, for when stations are asked separately\n",
     [](const Flag& f, const char* v, Plan& p) {
       // Passes its own wording, as this option names a directory and the default of set_name()
       // speaks of a file.
       return set_name(f, p.requests.only_for, v, "a JOBDIR");
     }},
    {"--html", nullptr, Takes::kValue, "--html=FILE",
     "also write a page for a browser: totals, map, stretches,\n"
     "request lines, problems\n",
     set_output, static_cast<int>(OutputKind::kHtml)},
    {"--metrics", nullptr, Takes::kValue, "--metrics=FILE",
     "also write the totals for Prometheus (text format)\n", set_output,
     static_cast<int>(OutputKind::kMetrics)},
    {"--request-lines", nullptr, Takes::kValue, "--request-lines=FILE",
     "also write the request lines, as a bare --requests\n"
     "prints them (under --watch too)\n",
     set_output, static_cast<int>(OutputKind::kRequests)},
    {"--watch", nullptr, Takes::kNothing, "--watch",
     "survey again whenever a JOBDIR changes: a live\n"
     "view on a terminal, else one JSON object a line; every\n"
     "file above is rewritten after each survey; ends on\n"
     "SIGINT, SIGTERM or SIGHUP with the last survey's status\n",
     set_flag_in<&Plan::watch, &WatchPlan::on>},
    {"--interval", nullptr, Takes::kValue, "--interval=SECONDS",
     "under --watch, at most one survey per SECONDS\n"
     "(default 1)\n",
     [](const Flag& f, const char* v, Plan& p) {
       return set_seconds(v, f, p.watch.interval_ms, p);
     }},
    {"--settle", nullptr, Takes::kValue, "--settle=SECONDS",
     "under --watch, a last line without its line feed counts once\n"
     "its writer has closed the file (where the system tells) or\n"
     "the file has not changed for SECONDS (default 10)\n",
     [](const Flag& f, const char* v, Plan& p) { return set_seconds(v, f, p.watch.settle_ms, p); }},
    {"--sync", nullptr, Takes::kValue, "--sync=SECONDS",
     "under --watch, sync the files written to the disk at most\n"
     "once per SECONDS, and at the end (default 0: every time)\n",
     [](const Flag& f, const char* v, Plan& p) { return set_seconds(v, f, p.watch.sync_ms, p); }},
    {"--until-finished", nullptr, Takes::kNothing, "--until-finished",
     "under --watch, end with status 0 once the job is finished\n",
     set_flag_in<&Plan::watch, &WatchPlan::until_finished>},
    {"--confine", nullptr, Takes::kNothing, "--confine",
     "for a job from elsewhere: read no file outside its JOBDIR\n"
     "(no absolute name, no .., no symbolic link out of it), nor a\n"
     "dump file larger than its packets take\n",
     set_flag_in<&Plan::survey, &SurveySettings::confine>},
    {"--help", "-h", Takes::kNothing, "-h, --help", "print this text and exit\n",
     set_flag<&Plan::help>},
    {"--version", nullptr, Takes::kNothing, "--version",
     "print the version, the copyright and the licence and exit\n", set_flag<&Plan::version>},
};

// Counts, while compiling, the flags that ask for each kind of output. A kind with none or with
// two makes `wrong` nonzero, and an index beyond the array is no constant expression, so either
// mistake in the table stops the build.
constexpr bool one_flag_a_kind() {
  int flags[kOutputKinds] = {};
  for (const Flag& flag : kFlags) {
    if (flag.output >= 0) ++flags[flag.output];
  }
  int wrong = 0;
  for (const int n : flags) wrong += n != 1 ? 1 : 0;
  return wrong == 0;
}
// option_of() relies on this: it finds a name for each kind, and that name is the only one.
static_assert(one_flag_a_kind(), "one flag asks for each kind of output");

// A printf() format of kMaxStations.
constexpr char kUsageHead[] =
    "Usage: imgcover [OPTIONS] [JOBDIR...]\n"
    "\n"
    "Reads JOBDIR/file_info.txt (default: the current directory) and the dump files it\n"
    "names, as imgrebuild does, and accounts for every byte of the image: received,\n"
    "lacked, not covered by any entry, or in conflict. A stretch is the entries of one\n"
    "range, wherever they stand. Writes no file of the job. Several JOBDIRs (at most\n"
    "%d) are several stations' jobs of one image, read in the order given into one\n"
    "account: a byte is received when any station received it.\n"
    "\n"
    "options:\n";

// Appended as it stands, not run through printf() like kUsageHead, so a percent sign here would
// need no doubling.
constexpr char kUsageTail[] =
    "Options also take the form --name VALUE, except --requests.\n"
    "\n"
    "Exit status: 0 finished (every image byte received, none in conflict) and no\n"
    "problem, 1 bytes lacked, not covered or in conflict, 2 a problem with the job\n"
    "(messages on standard error) or bad usage, 3 with --requests --ledger: every\n"
    "byte still wanted lies in pages given up.\n"
    "\n";

// The column of the flags' help; a flag shown wider than it leaves two blanks before its help.
constexpr std::size_t kHelpColumn = 19;

// The value of `flag` at argv[i]: after its '=', or for a flag that takes one the next argument
// (then `i` advances); "" with `error` set when it lacks one. nullptr for a flag that takes none.
// `matched` is false when argv[i] is not that flag.
const char* value_of(const Flag& flag, int argc, const char* const* argv, int& i, bool& matched,
                     std::string& error) {
  const char* arg = argv[i];
  const std::size_t n = std::strlen(flag.name);
  // The whole argument has to equal the name or the alias; abbreviations such as "--form" are not
  // accepted.
  matched = std::strcmp(arg, flag.name) == 0 ||
            (flag.alias != nullptr && std::strcmp(arg, flag.alias) == 0);
  // A flag without a value stops here, so "--watch=1" stays unmatched and ends as an unknown
  // option. A bare "--requests" stops here too, which leaves the next argument to be read as an
  // operand.
  if (flag.takes == Takes::kNothing || (matched && flag.takes == Takes::kEquals)) return nullptr;
  // The test for '=' right after the name keeps flags with a common beginning apart:
  // "--requests-for=DIR" starts with "--requests", but has '-' at index 10.
  if (std::strncmp(arg, flag.name, n) == 0 && arg[n] == '=') {
    matched = true;
    return arg + n + 1;
  }
  // What is left is either another flag's argument or the bare name of a flag that must have a
  // value.
  if (!matched || flag.takes != Takes::kValue) return nullptr;
  if (i + 1 >= argc) {
    error = std::string("option ") + flag.name + " needs a value";
    return "";
  }
  // The next argument is taken whatever it looks like, so "--png --watch" names a file "--watch".
  // Advancing `i` keeps read_flags() from reading it a second time.
  return argv[++i];
}

// Reads the option at argv[i], and its value; returns what is wrong with it, or "".
std::string read_flag(int argc, const char* const* argv, int& i, Plan& plan) {
  for (const Flag& flag : kFlags) {
    bool matched = false;
    std::string error;
    const char* value = value_of(flag, argc, argv, i, matched, error);
    // value_of() advances `i` only for a flag that matched, so trying the other rows consumes no
    // argument.
    if (!matched) continue;
    // When the value is lacking the setter is not called, and the empty text that stands in for
    // the value goes unused.
    return error.empty() ? flag.set(flag, value, plan) : error;
  }
  return std::string("unknown option '") + argv[i] + "'";
}

bool all_digits(const char* s) {
  // Without this an empty argument would pass, as the loop would find nothing to object to.
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

}  // namespace

// Starts at 1 because argv[0] is the program's name. Options and operands may be mixed in any
// order until "--".
std::string read_flags(int argc, const char* const* argv, Plan& plan) {
  bool operands_only = false;
  std::vector<std::string>& dirs = plan.survey.job_dirs;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone "-" is an operand, not an option, and so is everything after "--", even when it
    // begins with '-'.
    if (operands_only || arg[0] != '-' || arg[1] == '\0') {
      // Checked before the directory is added, so the list does not grow beyond kMaxStations.
      if (dirs.size() == static_cast<std::size_t>(kMaxStations)) {
        return "at most " + std::to_string(kMaxStations) + " JOBDIRs may be given, not also '" +
               arg + "'";
      }
      // --requests takes a value only after '=', so in "--requests 32" the 32 is kept as a
      // directory. Since it may have been meant as the value, its index is noted. The test of i >
      // 1 keeps the program's name from being compared.
      if (!operands_only && i > 1 && std::strcmp(argv[i - 1], "--requests") == 0 &&
          all_digits(arg)) {
        // The size before the insertion below is the index that this operand gets.
        plan.requests_value_at = static_cast<int>(dirs.size());
      }
      dirs.emplace_back(arg);
    } else if (std::strcmp(arg, "--") == 0) {
      // The "--" itself is not stored; it only changes how the arguments after it are read.
      operands_only = true;
    } else if (std::string error = read_flag(argc, argv, i, plan); !error.empty()) {
      return error;
    }
  }
  return "";
}

// For instance kPng gives "--png". The empty text at the end only serves a value outside the kinds
// that the table covers.
const char* option_of(OutputKind kind) {
  for (const Flag& flag : kFlags) {
    if (flag.output == static_cast<int>(kind)) return flag.name;
  }
  return "";
}

std::string usage_text() {
  // The array's size counts the format with its terminator; the 16 further bytes hold any int in
  // place of "%d", which takes at most 11 characters.
  char head[sizeof kUsageHead + 16];
  (void)std::snprintf(head, sizeof head, kUsageHead, static_cast<int>(kMaxStations));
  std::string text = head;
  for (const Flag& flag : kFlags) {
    text += "  ";
    text += flag.shown;
    // The 2 is the indent. "--png=FILE" makes a width of 12 and gets 7 blanks to reach column 19;
    // "--requests-for=JOBDIR" makes 23 and gets the 2 blanks of an overlong flag.
    const std::size_t width = 2 + std::strlen(flag.shown);
    text.append(width < kHelpColumn ? kHelpColumn - width : 2, ' ');
    for (const char* line = flag.help; *line != '\0';) {
      // Relies on each help text ending in a line feed; without one strchr() would give nullptr,
      // and the arithmetic below would go wrong.
      const char* end = std::strchr(line, '\n');
      // The first line stands beside the flag, so only the lines after it are indented to the help
      // column.
      if (line != flag.help) text.append(kHelpColumn, ' ');
      text.append(line, end + 1);
      line = end + 1;
    }
  }
  return text + kUsageTail;
}

}  // namespace imgrebuild::cover
