/*
 * Turns the command line into an Options, or ends the program with a usage error, the help or the
 * version. parse_args() walks the arguments once and hands each option to parse_option(), which
 * splits off the value and passes it to set_flag() or set_value(). The names of options given are
 * gathered in `set`, which serves the check of what may go with --redump once all arguments are
 * read. Values that depend on the input's size are left to later code.
 */
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "base/version.h"
#include "messages.h"

namespace dumpgen {

// Takes digits only, without sign or blanks, and leaves `out` alone on failure. `max` must be at
// least 9, since max - d would wrap below that.
bool parse_u64(const std::string& s, std::uint64_t max, std::uint64_t& out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so `v` cannot overflow. With max 999, v = 99 and d = 9 pass, as
    // (999 - 9) / 10 = 99, but v = 100 and d = 0 fail, as 999 / 10 = 99.
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

namespace {

// The text's n*256/163+1 is whole-number division: a stretch of one page makes 256/163 + 1 = 2
// packets.
static_assert(kPageBytes == 256 && kSectorPages == 1024 && kPayloadBytes == 163,
              "the usage text states the page, the sector and the packet's payload");

// The usage text, which ends with where to report problems and the manual, as every program's
// --help does: printf()'s format of the input's largest size, the pages of a stretch twice and
// where to report.
constexpr char kUsage[] =
    "Usage: dumpgen [options] INPUT OUTDIR\n"
    "       dumpgen [--loss F] [--corrupt F] [--seed N] [--protect B] [--crlf]\n"
    "               --redump=RANGES INPUT OUTDIR\n"
    "\n"
    "Reads INPUT (at most %llu bytes) and writes an imgrebuild job to OUTDIR\n"
    "(created if needed): OUTDIR/file_info.txt and one dump file per stretch and pass.\n"
    "OUTDIR must not hold an earlier job: file_info.txt or a dump file, that is any\n"
    "name of the form X_N_N_N_N.txt (X without '_', four decimal numbers), unless\n"
    "--replace is given; other files in it are left alone.\n"
    "\n"
    "The image starts at page 0 of sector SC_S and is cut into stretches of whole\n"
    "256-byte pages (1024 pages to a sector); the last stretch ends at the input's\n"
    "last page (an empty input gives one stretch of one page). A stretch of n pages\n"
    "is sent as n*256/163+1 packets of 163 bytes; payload past the stretch's first\n"
    "following byte, and anything past the end of INPUT, is 0xFF.\n"
    "\n"
    "options:\n"
    "  --sc-s N       start sector SC_S, 0..4294967295 (default 0)\n"
    "  --pages N      pages per stretch, 1..%llu (default %llu)\n"
    "  --loss F       probability 0..1 that a packet is lost in a pass (default 0)\n"
    "  --passes N     number of passes, 1..999 (default 1); pass 2 and later resend\n"
    "                 only the packets still missing of each stretch\n"
    "  --repass LIST  comma-separated 0-based stretch indices that take part in\n"
    "                 passes 2 and later (default: all; empty: none)\n"
    "  --corrupt F    probability 0..1 that a packet line written carries one image\n"
    "                 byte changed to another value (default 0); drawn apart from\n"
    "                 the loss, so it changes no packet's loss\n"
    "  --protect B    packets carrying any of the image's first B bytes are never\n"
    "                 lost (default 0)\n"
    "  --crlf         end every line of every file with CR LF instead of LF\n"
    "  --seed N       seed of the packet loss, 0..2^64-1 (default 1); the same\n"
    "                 options give the same files on every platform\n"
    "  --prefix P     dump file prefix (default dump), no '_' or '/'\n"
    "  --replace      remove OUTDIR's file_info.txt and dump files first\n"
    "  --redump R     cut the dumps of the ranges R (blank-separated SSC:SP-ESC:EP,\n"
    "                 as imgcover's request lines give them) into the job in OUTDIR\n"
    "                 and add them to its file_info.txt; takes --loss, --seed,\n"
    "                 --protect, --corrupt and --crlf\n"
    "  --help         print this text and exit (also -h)\n"
    "  --version      print the version and exit\n"
    "Options also accept the form --name=VALUE.\n"
    "\n"
    "files written:\n"
    "  PREFIX_SSC_SP_ESC_EP.txt   pass 1 dump of the stretch from sector SSC page SP\n"
    "                             to sector ESC page EP (inclusive), one line per\n"
    "                             packet received: \"C0 N2 N1 N0 00\" and the 163\n"
    "                             payload bytes, upper-case hex separated by blanks\n"
    "  PREFIXp_SSC_SP_ESC_EP.txt  pass p >= 2 dump (e.g. dump2_...), only for\n"
    "                             stretches that still had packets to resend\n"
    "  redumpN_SSC_SP_ESC_EP.txt  --redump's dump of a range, N one more than the\n"
    "                             highest redump number in OUTDIR or its job file\n"
    "  file_info.txt              job file: a title line, imagesize, numfile, SC_S,\n"
    "                             then the dump file names, each stretch's passes\n"
    "                             next to each other\n"
    "\n"
    "Random draws run pass by pass, stretch by stretch, packet by packet, one draw per\n"
    "packet sent (protected packets draw too, so --protect changes no other loss).\n"
    "stdout gets one line per dump file: its name, packets sent and packets lost.\n"
    "Exit status: 0 done, 1 input or output failed, 2 bad usage.\n"
    "Report problems through %s.\nThe manual: dumpgen(1)\n";

// Prints the usage text.
void print_usage() {
  // The casts match %llu, as std::uint64_t is another type than unsigned long long on some
  // platforms.
  const auto pages = static_cast<unsigned long long>(kMaxStretchPages);
  // NOLINTNEXTLINE(clang-diagnostic-format-nonliteral): the constant above
  std::printf(kUsage, static_cast<unsigned long long>(kMaxInputBytes), pages, pages,
              imgrebuild::kReportTo);
}

// --help, --version, --crlf, --replace: the options that take no value.
bool is_flag(const std::string& arg) {
  // set_flag() takes any name it does not test for as --version, so a flag added here needs a
  // branch there as well.
  return arg == "--help" || arg == "--version" || arg == "--crlf" || arg == "--replace";
}

void set_flag(const std::string& arg, Options& o) {
  if (arg == "--crlf") {
    o.sending.crlf = true;
  } else if (arg == "--replace") {
    o.replace = true;
    // Recorded because --redump refuses it; --crlf goes with --redump and is not recorded.
    o.set.push_back(arg);
  } else if (arg == "--help") {
    // Help and version end the program at once, so arguments after them are never looked at, while
    // a bad option before them is still reported.
    print_usage();
    exit_printed();
  } else {
    std::printf("dumpgen %s\n", imgrebuild::kVersion);
    for (const char* line : imgrebuild::kCopyrightLines) std::printf("%s\n", line);
    exit_printed();
  }
}

// A probability, 0 to 1; false when `value` is none.
bool parse_probability(const std::string& value, double& p) {
  char* end = nullptr;
  p = std::strtod(value.c_str(), &end);
  // An empty value needs its own test, since strtod() reads nothing there and `end` points at the
  // closing zero just the same. A NaN fails both comparisons. `p` is overwritten even when the
  // value is refused.
  return !value.empty() && *end == '\0' && p >= 0.0 && p <= 1.0;
}

// --repass's comma-separated stretch indices (empty: none); false when one is no number.
bool parse_indices(const std::string& value, std::vector<std::uint64_t>& indices) {
  // A repeated --repass replaces the earlier list. Whether an index has a stretch is checked in
  // cut_stretches(), once the input's size is known.
  indices.clear();
  std::size_t from = 0;
  // "0,2" gives 0, then 2, and ends with `from` at 4, past the size of 3. A trailing comma leaves
  // `from` equal to the size, so one more round finds an empty index and refuses the list.
  while (!value.empty() && from <= value.size()) {
    const std::size_t comma = std::min(value.find(',', from), value.size());
    std::uint64_t index = 0;
    if (!parse_u64(value.substr(from, comma - from), UINT64_MAX, index)) return false;
    indices.push_back(index);
    from = comma + 1;
  }
  return true;
}

// Sets the option `arg` that takes a value to `value`; false when `value` is not one of its.
bool set_value(const std::string& arg, const std::string& value, Options& o) {
  if (arg == "--sc-s") return parse_u64(value, UINT32_MAX, o.sc_s);
  // parse_u64() bounds only from above, so zero is refused here; with 0 pages the loop in
  // cut_stretches() would never advance.
  if (arg == "--pages") return parse_u64(value, kMaxStretchPages, o.pages) && o.pages != 0;
  if (arg == "--loss") return parse_probability(value, o.sending.loss);
  if (arg == "--corrupt") return parse_probability(value, o.sending.corrupt);
  if (arg == "--passes") return parse_u64(value, kMaxPasses, o.passes) && o.passes != 0;
  if (arg == "--repass") {
    // Cleared even for an empty list, which thereby means that no stretch takes part in later
    // passes.
    o.repass_all = false;
    return parse_indices(value, o.repass);
  }
  if (arg == "--protect") return parse_u64(value, UINT64_MAX, o.sending.protect);
  if (arg == "--seed") return parse_u64(value, UINT64_MAX, o.sending.seed);
  if (arg == "--redump") {
    // A flag of its own, as an empty value is accepted here too and the text alone could not tell
    // it from no --redump.
    o.redump_given = true;
    o.redump = value;
    return true;
  }
  // --prefix
  o.prefix = value;
  // A '_' would shift the four numbers that is_dump_name() looks for after the first one, and a
  // '/' would name a file in another directory.
  return !value.empty() && value.find_first_of("_/") == std::string::npos;
}

// --redump cuts no new stretches: the options that say how are refused with it.
void refuse_cutting_options(const Options& o) {
  // Looks at the names given, not the values, so that even "--passes 1", which is the default, is
  // refused.
  for (const char* cut : {"--sc-s", "--pages", "--passes", "--repass", "--prefix", "--replace"}) {
    if (std::find(o.set.begin(), o.set.end(), cut) != o.set.end())
      usage_error(std::string("option ") + cut + " does not go with --redump");
  }
}

// Reads the option `arg`, argv[i], and its value: after its '=', else the next argument, which
// `i` is then moved to.
void parse_option(int argc, char** argv, int& i, std::string arg, Options& o) {
  // Only the first '=' splits: "--pages=16" has it at 7, which gives the value "16" and the name
  // "--pages". The value is copied out before `arg` is cut.
  const std::size_t eq = arg.find('=');
  const bool inline_value = eq != std::string::npos;
  std::string value = inline_value ? arg.substr(eq + 1) : std::string();
  if (inline_value) arg.resize(eq);
  if (is_flag(arg)) {
    if (inline_value) usage_error("option " + arg + " takes no value");
    set_flag(arg, o);
    return;
  }
  // set_value() takes any name it does not test for as --prefix, so this list is what stops
  // unknown options, and a new one needs an entry in both.
  const char* const known[] = {"--sc-s",    "--pages", "--loss",   "--passes", "--repass",
                               "--protect", "--seed",  "--prefix", "--redump", "--corrupt"};
  if (std::find(std::begin(known), std::end(known), arg) == std::end(known))
    usage_error("unknown option " + arg);
  o.set.push_back(arg);
  if (!inline_value) {
    if (i + 1 == argc) usage_error("option " + arg + " needs a value");
    // The next argument is the value whatever it looks like: "--loss --crlf" is a bad value for
    // --loss, not two options. Moving `i` keeps parse_args() from reading it again.
    value = argv[++i];
  }
  if (!set_value(arg, value, o))
    usage_error(std::string("bad value '").append(value).append("' for ").append(arg));
}

}  // namespace

Options parse_args(int argc, char** argv) {
  Options o;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!options_done && arg == "-h") arg = "--help";
    // Apart from -h, a word with a single dash counts as an operand.
    if (options_done || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      o.operands.push_back(arg);
      continue;
    }
    // Everything after a bare "--" is an operand, which lets a file name begin with two dashes.
    if (arg == "--") {
      options_done = true;
      continue;
    }
    parse_option(argc, argv, i, arg, o);
  }
  if (o.operands.size() != 2) usage_error("expected INPUT and OUTDIR");
  // Must wait for the end of the loop, as the options that clash may stand before or after
  // --redump.
  if (o.redump_given) refuse_cutting_options(o);
  return o;
}

}  // namespace dumpgen
