/*
 * Turns the command line into an Options record and returns the first thing wrong with it as a
 * message, an empty string meaning success. parse_options walks argv once, keeping operands as
 * JOBDIRs and handing the rest to parse_option, which tries the fixed flags, then the table of
 * outputs, then the table of setters. The index i is passed by reference down to value_of, so an
 * option can consume the argument after it. Combinations are judged only after the walk, by
 * check_together and check_stations, so an option may stand before or after the one it needs. On
 * an error the record may be partly filled.
 */
#include "cover/app/options.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "cover/survey/limits.h"
#include "entry/entry.h"

namespace imgrebuild::cover {

// The limits and defaults quoted here are plain text, tied by nothing to the constants and
// literals the setters check. A change to kMaxStations, kDefaultRequests or a range in a setter
// has to be repeated here by hand.
const char kUsage[] =
    "Usage: imgcover [OPTIONS] [JOBDIR...]\n"
    "\n"
    "Reads JOBDIR/file_info.txt (default: the current directory) and the dump files it\n"
    "names, as imgrebuild does, and accounts for every byte of the image: received,\n"
    "lacked, not covered by any entry, or in conflict. A stretch is the entries of one\n"
    "range, wherever they stand. Writes no file of the job. Several JOBDIRs (at most\n"
    "8) are several stations' jobs of one image, read in the order given into one\n"
    "account: a byte is received when any station received it.\n"
    "\n"
    "options:\n"
    "  --format=FORMAT  text (default): one row per stretch and the totals;\n"
    "                   json: one object; csv: one row per run of bytes of one state\n"
    "  --requests[=N]   instead of the report, the page ranges that hold every byte\n"
    "                   still wanted, \"SSC:SP-ESC:EP\" parted by blanks, at most N a\n"
    "                   line (default 32), none longer than 1273 pages\n"
    "  --packet-lists   with --requests: a line per stretch, \"SSC:SP-ESC:EP 3,15-17\"\n"
    "  --no-conflicts   with --requests: leave out the bytes in conflict\n"
    "  --budget=CHARS[,LINES]  with --requests: at most CHARS characters a line and\n"
    "                   LINES lines; a bare --requests then puts no number of\n"
    "                   ranges on a line; what does not fit is said on stderr\n"
    "  --join=PAGES     with --requests: join two ranges across at most PAGES\n"
    "                   received pages, which are asked for again (default 0)\n"
    "  --first=RANGES   with --requests: ask for the pages inside RANGES first,\n"
    "                   SSC:SP-ESC:EP parted by commas, in the order given\n"
    "  --domain=FILE    with --requests: judge and ask for only the finished (+)\n"
    "                   blocks of the GNU ddrescue mapfile FILE\n"
    "  --ledger=FILE    with --requests: leave out the pages asked for and not yet\n"
    "                   answered, ask last for those asked K times; append the\n"
    "                   lines asked for to FILE (one JSON line each)\n"
    "  --hold-off=SECONDS  with --ledger: how long an ask stays in flight while no\n"
    "                   new entry could answer it (default 3600)\n"
    "  --give-up=K      with --ledger: give up a page after K asks (default 3)\n"
    "  --drop-given-up  with --ledger: leave the given-up pages out altogether\n"
    "  --png=FILE       also write the coverage map, one cell per packet, as PNG\n"
    "  --mapfile=FILE   also write a GNU ddrescue mapfile of the image\n"
    "  --image=FILE     also write the image: the value the copies agree on or settled,\n"
    "                   the last copy in job order where a conflict stands, 0xFF where\n"
    "                   nothing was received\n"
    "  --keep-conflicts keep every byte whose copies disagree in conflict; by default\n"
    "                   a strict majority of its distinct copies (every pass, every\n"
    "                   station, whatever their ranges) settles it\n"
    "  --vote           accepted for older command lines: the copies settle by default\n"
    "  --expect=ALGO:HEX  the image's checksum as the device reports it (crc32:HEX or\n"
    "                   sha256:HEX): finished also needs the image to match it; a\n"
    "                   mismatch tries the values of the bytes in conflict\n"
    "  --requests-for=JOBDIR  with --requests: only what lies in that station's\n"
    "                   entries, for when stations are asked separately\n"
    "  --html=FILE      also write a page for a browser: totals, map, stretches,\n"
    "                   request lines, problems\n"
    "  --metrics=FILE   also write the totals for Prometheus (text format)\n"
    "  --watch          survey again whenever a JOBDIR changes: a live\n"
    "                   view on a terminal, else one JSON object a line; every\n"
    "                   file above is rewritten after each survey; ends on\n"
    "                   SIGINT, SIGTERM or SIGHUP with the last survey's status\n"
    "  --interval=SECONDS  under --watch, at most one survey per SECONDS\n"
    "                   (default 1)\n"
    "  --settle=SECONDS under --watch, a last line without its line feed counts once\n"
    "                   its writer has closed the file (where the system tells) or\n"
    "                   the file has not changed for SECONDS (default 10)\n"
    "  --sync=SECONDS   under --watch, sync the files written to the disk at most\n"
    "                   once per SECONDS, and at the end (default 0: every time)\n"
    "  --until-finished under --watch, end with status 0 once the job is finished\n"
    "  --confine        for a job from elsewhere: read no file outside its JOBDIR\n"
    "                   (no absolute name, no .., no symbolic link out of it), nor a\n"
    "                   dump file larger than its packets take\n"
    "  -h, --help       print this text and exit\n"
    "  --version        print the version, the copyright and the licence and exit\n"
    "Options also take the form --name VALUE, except --requests.\n"
    "\n"
    "Exit status: 0 finished (every image byte received, none in conflict) and no\n"
    "problem, 1 bytes lacked, not covered or in conflict, 2 a problem with the job\n"
    "(messages on standard error) or bad usage.\n"
    "\n";

namespace {

// The value of option `name` at argv[i]: after its '=', or the next argument (then `i`
// advances). nullptr when argv[i] is not that option; "" with `error` set when it lacks one.
const char* value_of(const char* name, int argc, const char* const* argv, int& i,
                     std::string& error) {
  const char* arg = argv[i];
  const std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return nullptr;
  // The value after '=' may be empty: "--png=" returns "" with `error` untouched, and the caller
  // decides whether an empty value is allowed.
  if (arg[n] == '=') return arg + n + 1;
  // Anything else after the name means a longer word that only begins like this option: "--pngx"
  // is not taken for "--png", and the search goes on to the next name.
  if (arg[n] != '\0') return nullptr;
  if (i + 1 >= argc) {
    error = std::string("option ") + name + " needs a value";
    return "";
  }
  // Moves the index of the loop in parse_options too, so the value is not read again as a JOBDIR
  // or an option. The next argument is taken whatever it looks like: "--png --watch" writes to a
  // file named "--watch" and starts no watch.
  return argv[++i];
}

// The names are matched whole and in lower case. On an unknown one the format set before stays as
// it was.
std::string set_format(const char* value, Options& options) {
  if (std::strcmp(value, "text") == 0) {
    options.format = Format::kText;
  } else if (std::strcmp(value, "json") == 0) {
    options.format = Format::kJson;
  } else if (std::strcmp(value, "csv") == 0) {
    options.format = Format::kCsv;
  } else {
    return std::string("--format takes text, json or csv, not '") + value + "'";
  }
  return "";
}

std::string set_requests_for(const char* value, Options& options) {
  // Whether this is one of the JOBDIRs can't be checked yet, as they may come later on the command
  // line; check_stations does it. An empty name is refused here because an empty requests_for
  // means there that the option was not given.
  options.requests_for = value;
  return *value == '\0' ? "--requests-for needs a JOBDIR" : "";
}

// Seconds as "2", "0.5" or "1.25": at most 86400 with at most 3 decimals, in milliseconds;
// false when `value` is not such a number.
bool seconds_of(const char* value, std::int64_t& out) {
  // Counted in whole milliseconds, with no floating point. "1.25" goes 1000, then 1200, then 1250,
  // as `scale` falls from 100 to 10 to 1 after the point.
  std::int64_t ms = 0;
  std::int64_t scale = 1000;  // what the next digit is worth
  bool point = false;
  // The first character has to be a digit, which refuses "", "-1" and ".5" before the loop starts.
  bool ok = *value >= '0' && *value <= '9';
  for (const char* p = value; ok && *p != '\0'; ++p) {
    if (*p == '.' && !point) {
      point = true;
      scale = 100;
    } else if (*p >= '0' && *p <= '9' && !point) {
      ms = ms * 10 + (*p - '0') * 1000;
      // Checked at each digit, so a long row of digits stops the loop long before `ms` could
      // overflow.
      ok = ms <= 86400000;
    } else if (*p >= '0' && *p <= '9' && scale > 0) {
      ms += (*p - '0') * scale;
      // After the third decimal this reaches 0, so a fourth digit fails the test above and falls
      // to the refusal: "0.1234" is not accepted.
      scale /= 10;
    } else {
      ok = false;
    }
  }
  // The check in the loop covers only the whole seconds. The decimals can still pass the limit, as
  // in "86400.001", which makes 86400001. `out` is written only on success, so a refused value
  // leaves the setting alone.
  if (!ok || ms > 86400000) return false;
  out = ms;
  return true;
}

std::string set_interval(const char* value, Options& options) {
  if (seconds_of(value, options.interval_ms)) return "";
  return std::string("--interval takes seconds from 0 to 86400 (at most 3 decimals), not '") +
         value + "'";
}

std::string set_settle(const char* value, Options& options) {
  if (seconds_of(value, options.settle_ms)) return "";
  return std::string("--settle takes seconds from 0 to 86400 (at most 3 decimals), not '") + value +
         "'";
}

std::string set_sync(const char* value, Options& options) {
  if (seconds_of(value, options.sync_ms)) return "";
  return std::string("--sync takes seconds from 0 to 86400 (at most 3 decimals), not '") + value +
         "'";
}

// Reads what follows "--requests=". The bare form never gets here: parse_option sets
// kDefaultRequests for it.
std::string set_requests(const char* digits, Options& options) {
  long long n = 0;
  bool ok = *digits != '\0';
  for (const char* p = digits; ok && *p != '\0'; ++p) {
    // `n` is tested before it grows, so it stays below about ten million however many digits
    // follow. The character is tested first as well; when it is no digit, the sum below is
    // meaningless but `ok` already refuses it.
    ok = *p >= '0' && *p <= '9' && n <= 1000000;
    n = n * 10 + (*p - '0');
  }
  if (!ok || n < 1 || n > 1000000) {
    return std::string("--requests takes a number of ranges from 1 to 1000000, not '") + digits +
           "'";
  }
  options.requests = static_cast<std::int32_t>(n);
  return "";
}

// A decimal number from `min` to `max`, all of `text`.
bool read_number(const char* text, std::int64_t min, std::int64_t max, std::int64_t& n) {
  n = 0;
  if (*text < '0' || *text > '9') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    // Testing `n` before multiplying keeps it within ten times `max` plus 9, so a long number
    // can't overflow. With a `max` of 1000, "10010" is refused at its last digit, when `n` is
    // 1001, while "1001" is caught by the final comparison. `n` is overwritten even when the
    // result is false.
    if (*p < '0' || *p > '9' || n > max) return false;
    n = n * 10 + (*p - '0');
  }
  return n >= min && n <= max;
}

std::string set_budget(const char* value, Options& options) {
  const char* comma = std::strchr(value, ',');
  // Copied out because read_number wants its number to run to the terminating zero and would
  // refuse the comma.
  const std::string chars(
      value, comma != nullptr ? static_cast<std::size_t>(comma - value) : std::strlen(value));
  // A comma promises LINES: "CHARS," hands an empty text to read_number and is refused, rather
  // than being read as no limit on lines.
  if (!read_number(chars.c_str(), kMinBudgetChars, 1000000, options.budget_chars) ||
      (comma != nullptr && !read_number(comma + 1, 1, 1000000, options.budget_lines))) {
    return std::string("--budget takes CHARS (") + std::to_string(kMinBudgetChars) +
           " to 1000000) or CHARS,LINES (LINES 1 to 1000000), not '" + value + "'";
  }
  // Clears what an earlier --budget may have left, so that after "CHARS,LINES" a later "CHARS"
  // alone limits the characters and no longer the lines.
  if (comma == nullptr) options.budget_lines = 0;
  return "";
}

std::string set_join(const char* value, Options& options) {
  if (read_number(value, 0, kMaxPages, options.join)) return "";
  return "--join takes a number of pages from 0 to " + std::to_string(kMaxPages) + ", not '" +
         value + "'";
}

// One SSC:SP of --first: an absolute page.
bool read_sector_page(const std::string& text, std::int64_t& page) {
  const std::size_t colon = text.find(':');
  std::int64_t sector = 0, in_sector = 0;
  if (colon == std::string::npos ||
      !read_number(text.substr(0, colon).c_str(), 0, 2147483647, sector) ||
      !read_number(text.substr(colon + 1).c_str(), 0, kSectorPages - 1, in_sector))
    return false;
  // The sector number is capped at 2147483647 above, so the product fits in 64 bits. With 1024
  // pages to a sector, "2:5" becomes page 2053.
  page = sector * kSectorPages + in_sector;
  return true;
}

std::string set_first(const char* value, Options& options) {
  // A later --first replaces the ranges of an earlier one instead of adding to them.
  options.first.clear();
  const std::string all(value);
  // The bound is <= so that the text after a last comma counts as an item, and an empty value as
  // one empty item; both are then refused for lacking a dash. For "0:0-0:9,1:0-1:3" the commas
  // part it at 7 and the end is 15, giving the pairs 0 to 9 and 1024 to 1027; `at` is then 16 and
  // the loop ends.
  for (std::size_t at = 0; at <= all.size();) {
    const std::size_t end = std::min(all.find(',', at), all.size());
    const std::string item = all.substr(at, end - at);
    at = end + 1;
    const std::size_t dash = item.find('-');
    std::int64_t first = 0, last = 0;
    // The item is split at its first dash; a second one ends up in the page number, which
    // read_sector_page refuses. Equal ends are allowed and name a single page.
    if (dash == std::string::npos || !read_sector_page(item.substr(0, dash), first) ||
        !read_sector_page(item.substr(dash + 1), last) || last < first) {
      return "--first takes ranges SSC:SP-ESC:EP parted by commas (SP and EP below 1024, the end "
             "not before the start), not '" +
             item + "'";
    }
    // Tested before adding, so exactly kMaxFirst ranges are accepted and the next one is refused.
    if (options.first.size() == static_cast<std::size_t>(kMaxFirst)) {
      return "--first takes at most " + std::to_string(kMaxFirst) + " ranges";
    }
    options.first.emplace_back(first, last);
  }
  return "";
}

std::string set_ledger(const char* value, Options& options) {
  // An empty name is refused because check_shaping and check_stations take an empty ledger to mean
  // that none was asked for.
  options.ledger = value;
  return *value == '\0' ? "--ledger needs a file name" : "";
}

std::string set_hold_off(const char* value, Options& options) {
  std::int64_t seconds = 0;
  // Notes that the option was given, whatever its value, so that check_shaping can insist on
  // --ledger even when the default is repeated.
  options.ledger_tuned = true;
  if (!read_number(value, 0, 1000000000, seconds)) {
    return std::string("--hold-off takes seconds from 0 to 1000000000, not '") + value + "'";
  }
  options.hold_off = static_cast<double>(seconds);
  return "";
}

std::string set_give_up(const char* value, Options& options) {
  std::int64_t asks = 0;
  options.ledger_tuned = true;
  if (!read_number(value, 1, 1000, asks)) {
    return std::string("--give-up takes a number of asks from 1 to 1000, not '") + value + "'";
  }
  options.give_up = static_cast<std::int32_t>(asks);
  return "";
}

std::string set_domain(const char* value, Options& options) {
  // As with the ledger, empty stands for "not given" in check_shaping, so an empty value has to be
  // an error.
  options.domain = value;
  return *value == '\0' ? "--domain needs a file name" : "";
}

std::string set_expect(const char* value, Options& options) {
  // Set before the value is parsed; a bad one yields parse_expected's message, which ends the
  // reading of the command line.
  options.expect = true;
  return parse_expected(value, options.expected);
}

// The options that ask for an output, one for each kind, in the order of the kinds.
constexpr struct {
  const char* name;
  const char* lacking;  // the message of an empty value
} kOutputOptions[] = {{"--png", "--png needs a file name"},
                      {"--mapfile", "--mapfile needs a file name"},
                      {"--image", "--image needs a file name"},
                      {"--html", "--html needs a file name"},
                      {"--metrics", "--metrics needs a file name"}};
// Catches a kind added without its option, or the reverse, but not a wrong order. The position in
// the table is the kind's number: option_of looks up names by it and parse_output stores file
// names by it.
static_assert(sizeof kOutputOptions / sizeof kOutputOptions[0] == kOutputKinds);

// Pairs an option that needs a value with the function that checks and stores it. The setter
// returns a message, or "" when the value was accepted.
struct ValuedOption {
  const char* name;
  std::string (*set)(const char* value, Options& options);
};
// A new option with a value needs a setter and a row here, besides its lines in kUsage. Bare flags
// are matched in parse_option instead, and options naming an output file belong in kOutputOptions.
constexpr ValuedOption kValued[] = {
    {"--format", set_format},     {"--requests-for", set_requests_for},
    {"--interval", set_interval}, {"--settle", set_settle},
    {"--sync", set_sync},         {"--budget", set_budget},
    {"--join", set_join},         {"--first", set_first},
    {"--domain", set_domain},     {"--ledger", set_ledger},
    {"--hold-off", set_hold_off}, {"--give-up", set_give_up},
    {"--expect", set_expect}};

// Reads the option at argv[i] when it asks for an output, and its value, setting `error` to
// what is wrong with it; false when it asks for none.
bool parse_output(int argc, const char* const* argv, int& i, Options& options, std::string& error) {
  for (int kind = 0; kind < kOutputKinds; ++kind) {
    const char* value = value_of(kOutputOptions[kind].name, argc, argv, i, error);
    if (value == nullptr) continue;
    options.outputs[kind] = value;
    // When the value is missing altogether, value_of has already set `error` and returned "", and
    // its message is kept. An empty output name would otherwise pass for an output not asked for.
    if (error.empty() && *value == '\0') error = kOutputOptions[kind].lacking;
    return true;
  }
  return false;
}

// Reads the option at argv[i], and its value; returns what is wrong with it, or "".
std::string parse_option(int argc, const char* const* argv, int& i, Options& options,
                         bool& format_given) {
  const char* arg = argv[i];
  if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
    // Only a flag: the walk goes on, so a later bad option or a failed combination still makes
    // parse_options return an error.
    options.help = true;
  } else if (std::strcmp(arg, "--version") == 0) {
    options.version = true;
  } else if (std::strcmp(arg, "--watch") == 0) {
    options.watch = true;
  } else if (std::strcmp(arg, "--until-finished") == 0) {
    options.until_finished = true;
  } else if (std::strcmp(arg, "--requests") == 0) {
    // The last form given wins: a bare --requests after --requests=5 goes back to the default
    // number, and the reverse clears bare_requests.
    options.requests = kDefaultRequests;
    options.bare_requests = true;
  } else if (std::strcmp(arg, "--packet-lists") == 0) {
    options.packet_lists = true;
  } else if (std::strcmp(arg, "--vote") == 0) {
    options.vote = true;
  } else if (std::strcmp(arg, "--drop-given-up") == 0) {
    options.drop_given_up = true;
    options.ledger_tuned = true;
  } else if (std::strcmp(arg, "--confine") == 0) {
    options.confine = true;
  } else if (std::strcmp(arg, "--keep-conflicts") == 0) {
    options.keep_conflicts = true;
  } else if (std::strcmp(arg, "--no-conflicts") == 0) {
    options.conflicts = false;
  } else if (std::strncmp(arg, "--requests=", 11) == 0) {
    options.bare_requests = false;
    return set_requests(arg + 11, options);
  } else {
    // True means the argument was an output option, well formed or not, so `error` is returned
    // even when empty, which then means success.
    if (std::string error; parse_output(argc, argv, i, options, error)) return error;
    for (const ValuedOption& option : kValued) {
      std::string error;
      const char* value = value_of(option.name, argc, argv, i, error);
      if (value == nullptr) continue;
      // Remembers that --format was given at all, since "--format=text" leaves the same value as
      // the default and check_together has to tell them apart.
      format_given = format_given || option.set == set_format;
      return error.empty() ? option.set(value, options) : error;
    }
    return std::string("unknown option '") + arg + "'";
  }
  return "";
}

// Two of the files asked for under one name, or "".
std::string same_file_twice(const Options& options) {
  const std::string* files = options.outputs;
  for (int a = 0; a < kOutputKinds; ++a) {
    for (int b = a + 1; b < kOutputKinds; ++b) {
      // Outputs not asked for have empty names, which would all equal one another, so they are
      // passed over.
      if (!files[a].empty() && files[a] == files[b]) {
        return std::string(kOutputOptions[a].name) + " and " + kOutputOptions[b].name +
               " name the same file";
      }
    }
  }
  return "";
}

// What is wrong with the options that shape the page ranges, or "".
std::string check_shaping(const Options& options) {
  if (options.ledger_tuned && options.ledger.empty()) {
    return "--hold-off, --give-up and --drop-given-up read the ledger: give them with --ledger";
  }
  // Finds the first shaping option in use, to name it in the message; with both --budget and
  // --join it is --budget. They are recognised by their values, so --join=0, which joins nothing,
  // does not count.
  const char* shaping = options.budget_chars > 0  ? "--budget"
                        : options.join > 0        ? "--join"
                        : !options.first.empty()  ? "--first"
                        : !options.domain.empty() ? "--domain"
                        : !options.ledger.empty() ? "--ledger"
                                                  : nullptr;
  if (shaping != nullptr && options.requests == 0) {
    return std::string(shaping) + " shapes the request lines: give it with --requests";
  }
  if (shaping != nullptr && options.packet_lists) {
    return std::string(shaping) + " shapes the page ranges: give it without --packet-lists";
  }
  return "";
}

// What is wrong with the options taken together, or "".
std::string check_together(const Options& options, bool format_given,
                           const char* watch_value_given) {
  // From here on, requests == 0 stands for "no --requests", which holds because set_requests
  // refuses 0.
  if (options.requests > 0 && format_given) {
    return "--requests prints its lines instead of a report: give it without --format";
  }
  if (options.requests == 0 && (options.packet_lists || !options.conflicts)) {
    return std::string(options.packet_lists ? "--packet-lists" : "--no-conflicts") +
           " shapes the request lines: give it with --requests";
  }
  if (std::string error = check_shaping(options); !error.empty()) return error;
  if ((watch_value_given != nullptr || options.until_finished) && !options.watch) {
    return std::string(watch_value_given != nullptr ? watch_value_given : "--until-finished") +
           " needs --watch";
  }
  // A watch without --format passes, and so does an explicit json; an explicit text or csv is
  // refused.
  if (options.watch &&
      (options.requests > 0 || (format_given && options.format != Format::kJson))) {
    return "--watch prints a live view or JSON lines: give it without --requests, or with "
           "--format=json alone";
  }
  return same_file_twice(options);
}

}  // namespace

const char* option_of(OutputKind kind) { return kOutputOptions[static_cast<int>(kind)].name; }

// Whether two JOBDIRs name one directory as written ("a", "./a", "a/"; "" the current one).
bool same_dir_name(const std::string& a, const std::string& b) {
  // Works on the text alone: nothing is looked up on disk, so symbolic links are not followed and
  // a relative name never equals an absolute one. lexically_normal turns "./a" into "a" but keeps
  // the slash of "a/", which leaves no file name; taking the parent path then gives "a" too.
  auto normal = [](const std::string& name) {
    std::filesystem::path p = std::filesystem::path(name.empty() ? "." : name).lexically_normal();
    if (p.has_parent_path() && !p.has_filename()) p = p.parent_path();
    return p;
  };
  return normal(a) == normal(b);
}

namespace {

// The checks of several JOBDIRs and --requests-for; sets job_dir to the first JOBDIR, "" when
// none was given.
std::string check_stations(Options& options) {
  // With no JOBDIR an empty name is added, standing for the current directory, so front() is valid
  // and the list is never empty afterwards.
  if (options.job_dirs.empty()) options.job_dirs.emplace_back();
  options.job_dir = options.job_dirs.front();
  if (!options.ledger.empty() && options.job_dirs.size() > 1) {
    return "--ledger keeps one station's requests: give it with one JOBDIR";
  }
  if (!options.requests_for.empty()) {
    if (options.requests == 0)
      return "--requests-for picks the request lines: give it with --requests";
    bool found = false;
    for (const std::string& dir : options.job_dirs) {
      // Compared by same_dir_name and not as plain strings, so "--requests-for=a/" finds the
      // JOBDIR "./a".
      found |= same_dir_name(dir, options.requests_for);
    }
    if (!found) {
      return std::string("--requests-for names '") + options.requests_for +
             "', which is none of the JOBDIRs given";
    }
  }
  return "";
}

}  // namespace

namespace {
bool all_digits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}
}  // namespace

// Expects a fresh Options: JOBDIRs are appended to whatever job_dirs holds, and settings not
// mentioned on the command line are left as they are.
std::string parse_options(int argc, const char* const* argv, Options& options) {
  bool operands_only = false;
  bool format_given = false;
  const char* watch_value_given = nullptr;  // --interval, --settle or --sync, the first given
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone "-" counts as a JOBDIR, as does an empty argument, whose first character is the
    // terminating zero. After "--" everything does, even a name such as "--png".
    if (operands_only || arg[0] != '-' || arg[1] == '\0') {
      if (options.job_dirs.size() == static_cast<std::size_t>(kMaxStations)) {
        return "at most " + std::to_string(kMaxStations) + " JOBDIRs may be given, not also '" +
               arg + "'";
      }
      // Notes the place of a JOBDIR made only of digits right after a bare --requests, as in
      // "--requests 5", where the 5 is read as a directory and not as a number of ranges. The
      // index is taken before the name is added, so it points at that JOBDIR.
      if (!operands_only && i > 1 && std::strcmp(argv[i - 1], "--requests") == 0 &&
          all_digits(arg)) {
        options.requests_value_at = static_cast<int>(options.job_dirs.size());
      }
      options.job_dirs.emplace_back(arg);
    } else if (std::strcmp(arg, "--") == 0) {
      operands_only = true;
    } else if (std::string error = parse_option(argc, argv, i, options, format_given);
               !error.empty()) {
      return error;
    } else {
      for (const char* name : {"--interval", "--settle", "--sync"}) {
        // Comparing the beginning is enough, as parse_option has already accepted the argument and
        // no other option starts with these names. `arg` still points at the option itself, even
        // when its value was the next argument and `i` has moved on.
        if (watch_value_given == nullptr && std::strncmp(arg, name, std::strlen(name)) == 0) {
          watch_value_given = name;
        }
      }
    }
  }
  if (std::string error = check_together(options, format_given, watch_value_given);
      !error.empty()) {
    return error;
  }
  return check_stations(options);
}

}  // namespace imgrebuild::cover
