// dumpgen: turns a binary file into an imgrebuild job (file_info.txt plus packet dumps),
// optionally losing packets and resending them in later passes.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/image.h"
#include "base/text.h"
#include "base/version.h"
#include "dump/packet_line.h"
#include "entry/entry.h"
#include "entry/entry_range.h"
#include "job/header.h"
#include "jobfile/add.h"
#include "jobfile/job_text.h"

namespace {

// The job's units and limits, as imgrebuild reads them.
constexpr std::uint64_t kPageBytes = imgrebuild::kPageBytes;
constexpr std::uint64_t kSectorPages = imgrebuild::kSectorPages;
constexpr std::uint64_t kPayloadBytes = imgrebuild::kPayloadBytes;
constexpr std::uint64_t kMaxStretchPages = imgrebuild::kMaxPages;  // the pages of one entry
constexpr std::uint64_t kMaxInputBytes = imgrebuild::kMaxImagesize;
constexpr std::uint64_t kMaxPasses = 999;
constexpr std::size_t kLineChars = imgrebuild::kSenderLineChars + 1;  // and its '\n'

// Prints the usage text, which ends with where to report problems and the manual, as every
// program's --help does.
void print_usage() {
  const auto pages = static_cast<unsigned long long>(kMaxStretchPages);
  std::printf(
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
      "Report problems through %s.\nThe manual: dumpgen(1)\n",
      static_cast<unsigned long long>(kMaxInputBytes), pages, pages, imgrebuild::kReportTo);
}

// A file name as a message shows it: whole up to 200 bytes, else its first and last 96 bytes
// with "..." between, so that the reason after it is never lost.
std::string shown(const std::string& name) {
  const imgrebuild::ShownName shown = imgrebuild::shown_name(name);
  std::string text(shown.head);
  if (!shown.tail.empty()) text.append("...").append(shown.tail);
  return text;
}

[[noreturn]] void usage_error(const std::string& msg) {
  (void)std::fprintf(stderr, "dumpgen: %s\nTry 'dumpgen --help'.\n", msg.c_str());
  std::exit(2);
}

// A usage error that a file shows: "dumpgen: FILE: reason".
[[noreturn]] void usage_error(const std::string& file, const std::string& reason) {
  usage_error(shown(file) + ": " + reason);
}

// An input or output failure: "dumpgen: FILE: reason", status 1.
[[noreturn]] void fail(const std::string& file, const std::string& reason) {
  (void)std::fprintf(stderr, "dumpgen: %s: %s\n", shown(file).c_str(), reason.c_str());
  std::exit(1);
}

// Ends the program with status 0 once what it printed has reached standard output, or fails.
[[noreturn]] void exit_printed() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    fail("standard output", "cannot be written");
  }
  std::exit(0);
}

bool parse_u64(const std::string& s, std::uint64_t max, std::uint64_t& out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const unsigned d = static_cast<unsigned>(c - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

struct Options {
  std::uint64_t sc_s = 0;
  std::uint64_t pages = kMaxStretchPages;
  double loss = 0.0;
  double corrupt = 0.0;
  std::uint64_t passes = 1;
  bool repass_all = true;
  std::vector<std::uint64_t> repass;
  std::uint64_t protect = 0;
  bool crlf = false;
  std::uint64_t seed = 1;
  std::string prefix = "dump";
  bool replace = false;
  bool redump_given = false;
  std::string redump;            // --redump's value: the ranges to cut again
  std::vector<std::string> set;  // the options given, for those --redump refuses
  std::vector<std::string> operands;
};

// --help, --version, --crlf, --replace: the options that take no value.
bool is_flag(const std::string& arg) {
  return arg == "--help" || arg == "--version" || arg == "--crlf" || arg == "--replace";
}

void set_flag(const std::string& arg, Options& o) {
  if (arg == "--crlf") {
    o.crlf = true;
  } else if (arg == "--replace") {
    o.replace = true;
    o.set.push_back(arg);
  } else if (arg == "--help") {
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
  return !value.empty() && *end == '\0' && p >= 0.0 && p <= 1.0;
}

// --repass's comma-separated stretch indices (empty: none); false when one is no number.
bool parse_indices(const std::string& value, std::vector<std::uint64_t>& indices) {
  indices.clear();
  std::size_t from = 0;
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
  if (arg == "--pages") return parse_u64(value, kMaxStretchPages, o.pages) && o.pages != 0;
  if (arg == "--loss") return parse_probability(value, o.loss);
  if (arg == "--corrupt") return parse_probability(value, o.corrupt);
  if (arg == "--passes") return parse_u64(value, kMaxPasses, o.passes) && o.passes != 0;
  if (arg == "--repass") {
    o.repass_all = false;
    return parse_indices(value, o.repass);
  }
  if (arg == "--protect") return parse_u64(value, UINT64_MAX, o.protect);
  if (arg == "--seed") return parse_u64(value, UINT64_MAX, o.seed);
  if (arg == "--redump") {
    o.redump_given = true;
    o.redump = value;
    return true;
  }
  // --prefix
  o.prefix = value;
  return !value.empty() && value.find_first_of("_/") == std::string::npos;
}

// --redump cuts no new stretches: the options that say how are refused with it.
void refuse_cutting_options(const Options& o) {
  for (const char* cut : {"--sc-s", "--pages", "--passes", "--repass", "--prefix", "--replace"}) {
    if (std::find(o.set.begin(), o.set.end(), cut) != o.set.end())
      usage_error(std::string("option ") + cut + " does not go with --redump");
  }
}

// Reads the option `arg`, argv[i], and its value: after its '=', else the next argument, which
// `i` is then moved to.
void parse_option(int argc, char** argv, int& i, std::string arg, Options& o) {
  const std::size_t eq = arg.find('=');
  const bool inline_value = eq != std::string::npos;
  std::string value = inline_value ? arg.substr(eq + 1) : std::string();
  if (inline_value) arg.resize(eq);
  if (is_flag(arg)) {
    if (inline_value) usage_error("option " + arg + " takes no value");
    set_flag(arg, o);
    return;
  }
  const char* const known[] = {"--sc-s",    "--pages", "--loss",   "--passes", "--repass",
                               "--protect", "--seed",  "--prefix", "--redump", "--corrupt"};
  if (std::find(std::begin(known), std::end(known), arg) == std::end(known))
    usage_error("unknown option " + arg);
  o.set.push_back(arg);
  if (!inline_value) {
    if (i + 1 == argc) usage_error("option " + arg + " needs a value");
    value = argv[++i];
  }
  if (!set_value(arg, value, o))
    usage_error(std::string("bad value '").append(value).append("' for ").append(arg));
}

Options parse_args(int argc, char** argv) {
  Options o;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!options_done && arg == "-h") arg = "--help";
    if (options_done || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      o.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    parse_option(argc, argv, i, arg, o);
  }
  if (o.operands.size() != 2) usage_error("expected INPUT and OUTDIR");
  if (o.redump_given) refuse_cutting_options(o);
  return o;
}

std::vector<unsigned char> read_input(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) fail(path, std::string("cannot be read: ") + std::strerror(errno));
  std::vector<unsigned char> data;
  std::size_t used = 0;
  for (;;) {
    data.resize(used + (1u << 20));
    const std::size_t n = std::fread(data.data() + used, 1, data.size() - used, f);
    used += n;
    if (used > kMaxInputBytes) {
      (void)std::fclose(f);  // read only: nothing is lost
      fail(path, "is larger than " + std::to_string(kMaxInputBytes) +
                     " bytes, the most one job can hold");
    }
    if (n == 0) break;
  }
  const bool bad = std::ferror(f) != 0;
  (void)std::fclose(f);  // read only: nothing is lost
  if (bad) fail(path, "cannot be read");
  data.resize(used);
  return data;
}

void write_file(const std::filesystem::path& path, const char* data, std::size_t size) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (f == nullptr) fail(path.string(), std::string("cannot be created: ") + std::strerror(errno));
  const bool ok = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !ok) fail(path.string(), "cannot be written");
}

// Whether `name` is a dump file name of any job dumpgen writes, whatever its prefix and pass:
// X_N_N_N_N.txt, X not empty and without '_', each N one or more decimal digits.
bool is_dump_name(const std::string& name) {
  const std::string ext = ".txt";
  if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
    return false;
  const std::size_t stem = name.size() - ext.size();
  std::size_t at = name.find('_');
  if (at == 0 || at >= stem) return false;
  for (int n = 0; n < 4; ++n) {
    const std::size_t from = at + 1;
    at = n < 3 ? name.find('_', from) : stem;
    if (at == std::string::npos || at > stem || at == from) return false;
    for (std::size_t k = from; k < at; ++k)
      if (name[k] < '0' || name[k] > '9') return false;
  }
  return true;
}

// The files of an earlier job in `outdir` (none when it does not exist): file_info.txt and every
// dump file name, in name order.
std::vector<std::filesystem::path> earlier_job(const std::filesystem::path& outdir) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  if (!std::filesystem::is_directory(outdir, ec)) return found;
  std::filesystem::directory_iterator it(outdir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "file_info.txt" || is_dump_name(name)) found.push_back(it->path());
  }
  if (ec) fail(outdir.string(), "cannot be read: " + ec.message());
  std::sort(found.begin(), found.end());
  return found;
}

struct Stretch {
  std::uint64_t first_page;  // image page of the stretch's first page
  std::uint64_t pagecount;
  std::uint64_t packets;
  std::size_t got;  // offset into the arrival table
  bool repass;
};

// The hex text of every byte value, each followed by a blank.
struct Hex {
  char text[256][3];
  Hex() {
    for (int v = 0; v < 256; ++v) {
      text[v][0] = "0123456789ABCDEF"[v >> 4];
      text[v][1] = "0123456789ABCDEF"[v & 15];
      text[v][2] = ' ';
    }
  }
};

// Writes at `p` the line of packet `k` of the stretch whose first byte is image position `base`,
// as the sender does: its payload taken from `data` below `end`, 0xFF from there on. Returns
// the end of the line.
char* put_packet(char* p, std::uint64_t k, std::uint64_t base, std::uint64_t end,
                 const std::vector<unsigned char>& data, const Hex& hex, bool crlf) {
  std::copy_n("C0 ", 3, p);
  std::memcpy(p + 3, hex.text[(k >> 16) & 0xFF], 3);
  std::memcpy(p + 6, hex.text[(k >> 8) & 0xFF], 3);
  std::memcpy(p + 9, hex.text[k & 0xFF], 3);
  std::copy_n("00 ", 3, p + 12);
  p += 15;
  const std::uint64_t from = base + k * kPayloadBytes;
  const std::uint64_t avail = from < end ? std::min(end - from, kPayloadBytes) : 0;
  for (std::uint64_t j = 0; j < avail; ++j, p += 3) std::memcpy(p, hex.text[data[from + j]], 3);
  for (std::uint64_t j = avail; j < kPayloadBytes; ++j, p += 3) std::copy_n("FF ", 3, p);
  std::memcpy(p - 1, crlf ? "\r\n" : "\n", crlf ? 2 : 1);
  return p + (crlf ? 1 : 0);
}

// --corrupt: with probability `rate` changes one image byte of the packet line at `line` (as
// put_packet() wrote packet k) to another value. Its own draws, so that the loss is as without.
void corrupt_packet(char* line, std::uint64_t k, std::uint64_t base, std::uint64_t end, double rate,
                    std::mt19937_64& rng, const Hex& hex) {
  if (rate <= 0.0) return;
  const double draw = static_cast<double>(rng() >> 11) * 0x1.0p-53;
  const std::uint64_t pick = rng(), change = rng();
  const std::uint64_t from = base + k * kPayloadBytes;
  const std::uint64_t avail = from < end ? std::min(end - from, kPayloadBytes) : 0;
  if (draw >= rate || avail == 0) return;
  const std::uint64_t j = pick % avail;
  char* const text = line + 15 + 3 * j;
  unsigned value = 0;
  for (int d = 0; d < 2; ++d) {
    const char c = text[d];
    value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  value ^= 1 + static_cast<unsigned>(change % 255);
  std::memcpy(text, hex.text[value & 0xFF], 2);
}

// A page range of --redump, in absolute pages (sector * 1024 + page), both ends included.
struct PageRange {
  std::uint64_t first, last;
  std::string text;  // as given, SSC:SP-ESC:EP
};

// The items of --redump's value, each SSC:SP-ESC:EP of at most kMaxStretchPages pages, none
// twice.
std::vector<PageRange> parse_redump(const std::string& value) {
  std::vector<PageRange> ranges;
  std::size_t at = 0;
  for (;;) {
    at = value.find_first_not_of(" \t\n", at);
    if (at == std::string::npos) break;
    const std::size_t end = std::min(value.find_first_of(" \t\n", at), value.size());
    PageRange r{0, 0, value.substr(at, end - at)};
    at = end;
    const std::optional<imgrebuild::AbsolutePages> pages =
        imgrebuild::read_range_text(r.text, UINT32_MAX);
    if (!pages)
      usage_error("bad range '" + r.text + "' for --redump: it takes SSC:SP-ESC:EP, SP and EP " +
                  "below 1024, the end not before the start");
    r.first = static_cast<std::uint64_t>(pages->first);
    r.last = static_cast<std::uint64_t>(pages->last);
    if (r.last - r.first + 1 > kMaxStretchPages)
      usage_error("range " + r.text + " of --redump holds " + std::to_string(r.last - r.first + 1) +
                  " pages, more than the " + std::to_string(kMaxStretchPages) +
                  " of one dump file");
    for (const PageRange& earlier : ranges) {
      if (earlier.first == r.first && earlier.last == r.last)
        usage_error("range " + r.text + " is given twice to --redump");
    }
    ranges.push_back(r);
  }
  if (ranges.empty()) usage_error("--redump needs at least one range SSC:SP-ESC:EP");
  return ranges;
}

// The highest N of a name "redumpN_..." (N decimal digits), or 0.
std::uint64_t redump_number(const std::string& name) {
  const std::string prefix = "redump";
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::size_t under = name.find('_', prefix.size());
  std::uint64_t n = 0;
  if (under == std::string::npos ||
      !parse_u64(name.substr(prefix.size(), under - prefix.size()), UINT32_MAX, n))
    return 0;
  return n;
}

// --redump: cuts the dumps of `opt.redump`'s ranges from `data` into the job in `outdir` and
// adds them to its file_info.txt.
[[noreturn]] void redump(const Options& opt, const std::vector<unsigned char>& data,
                         const std::filesystem::path& outdir) {
  const std::vector<PageRange> ranges = parse_redump(opt.redump);
  const std::filesystem::path info_path = outdir / "file_info.txt";
  imgrebuild::jobfile::JobText job;
  if (const std::string reason =
          imgrebuild::jobfile::read_job_text(info_path.string().c_str(), job);
      !reason.empty())
    fail(info_path.string(), reason);
  if (!job.imagesize || !job.numfile || !job.SC_S || *job.SC_S < 0)
    fail(info_path.string(),
         "holds no job: no imagesize on line 2, no numfile on line 3 or no SC_S on line 4");
  const std::int64_t imagesize = *job.imagesize, SC_S = *job.SC_S;
  // The dumps are cut from the job's own image: an input of another size is another file.
  if (imagesize < 0 || static_cast<std::uint64_t>(imagesize) != data.size())
    fail(opt.operands[0], "holds " + std::to_string(data.size()) + " bytes, not the imagesize " +
                              std::to_string(imagesize) + " of " + shown(info_path.string()));

  // Every range lies in the input, from page 0 of sector SC_S to the input's last page.
  const std::uint64_t first_page = static_cast<std::uint64_t>(SC_S) * kSectorPages;
  const std::uint64_t input_pages =
      std::max<std::uint64_t>(1, (data.size() + kPageBytes - 1) / kPageBytes);
  for (const PageRange& r : ranges) {
    if (r.first < first_page)
      usage_error(info_path.string(), "range " + r.text + " starts before sector SC_S " +
                                          std::to_string(SC_S) + ", where the job's image starts");
    if (r.last - first_page >= input_pages)
      usage_error(opt.operands[0],
                  "range " + r.text + " ends past the input's last page " +
                      std::to_string((first_page + input_pages - 1) / kSectorPages) + ":" +
                      std::to_string((first_page + input_pages - 1) % kSectorPages));
  }

  // N: one more than the highest redump number among OUTDIR's files and the job's entries.
  std::uint64_t number = 0;
  for (auto k = static_cast<std::size_t>(imgrebuild::kFirstEntryLine - 1); k < job.lines(); ++k)
    number = std::max(number, redump_number(job.texts[k]));
  std::error_code ec;
  std::filesystem::directory_iterator it(outdir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    number = std::max(number, redump_number(it->path().filename().string()));
  if (ec) fail(outdir.string(), "cannot be read: " + ec.message());
  ++number;

  const Hex hex;
  const std::size_t line_chars = kLineChars + (opt.crlf ? 1 : 0);
  std::vector<char> buf((kMaxStretchPages * kPageBytes / kPayloadBytes + 1) * line_chars);
  std::mt19937_64 rng(opt.seed);
  std::mt19937_64 corrupting(opt.seed ^ 0x9E3779B97F4A7C15u);
  std::vector<std::string> entries;
  std::string summary;
  for (const PageRange& r : ranges) {
    const std::uint64_t pages = r.last - r.first + 1;
    const std::uint64_t packets = pages * kPageBytes / kPayloadBytes + 1;
    const std::uint64_t base = (r.first - first_page) * kPageBytes;
    const std::uint64_t end = std::min(base + pages * kPageBytes + 1, std::uint64_t{data.size()});
    char* p = buf.data();
    for (std::uint64_t k = 0; k < packets; ++k) {
      const double draw = static_cast<double>(rng() >> 11) * 0x1.0p-53;
      if (draw < opt.loss && base + k * kPayloadBytes >= opt.protect) continue;
      char* const line = p;
      p = put_packet(p, k, base, end, data, hex, opt.crlf);
      corrupt_packet(line, k, base, end, opt.corrupt, corrupting, hex);
    }
    const std::string name =
        "redump" + std::to_string(number) + "_" + std::to_string(r.first / kSectorPages) + "_" +
        std::to_string(r.first % kSectorPages) + "_" + std::to_string(r.last / kSectorPages) + "_" +
        std::to_string(r.last % kSectorPages) + ".txt";
    write_file(outdir / name, buf.data(), static_cast<std::size_t>(p - buf.data()));
    const std::size_t lines_written = static_cast<std::size_t>(p - buf.data()) / line_chars;
    entries.push_back(name);
    summary += name + " sent " + std::to_string(packets) + " lost " +
               std::to_string(packets - lines_written) + "\n";
  }

  // The new entries go right after the last entry that numfile reads, numfile raised by their
  // number, as imgjob adds them; every other byte of the job file stays as it was.
  const imgrebuild::jobfile::AddOutcome added =
      imgrebuild::jobfile::add_entries(outdir.string(), entries);
  if (added.status != imgrebuild::jobfile::AddStatus::kAdded) {
    for (const std::string& message : added.messages)
      (void)std::fprintf(stderr, "dumpgen: %s\n", message.c_str());
    std::exit(1);
  }
  (void)std::fputs(summary.c_str(), stdout);  // exit_printed() tells a failed write
  exit_printed();
}

// Writes at `p` the lines of the packets of stretch `st` that arrived in pass `pass` (by
// `arrived`, the stretch's part of the arrivals), each corrupted as --corrupt draws it, and sets
// `sent` to the packets that the pass sent. Returns the end of the lines.
char* put_pass(char* p, const Stretch& st, std::uint32_t pass, const std::uint32_t* arrived,
               std::uint64_t end, const Options& opt, const std::vector<unsigned char>& data,
               const Hex& hex, std::mt19937_64& corrupting, std::uint64_t& sent) {
  const std::uint64_t base = st.first_page * kPageBytes;
  for (std::uint64_t k = 0; k < st.packets; ++k) {
    if (pass > 1 && arrived[k] != 0 && arrived[k] < pass) continue;  // already there
    ++sent;
    if (arrived[k] != pass) continue;
    char* const line = p;
    p = put_packet(p, k, base, end, data, hex, opt.crlf);
    corrupt_packet(line, k, base, end, opt.corrupt, corrupting, hex);
  }
  return p;
}

// The image of `size` bytes cut into stretches of opt.pages pages (the last one shorter), those
// that --repass names marked; `packet_total` is set to the packets of them all.
std::vector<Stretch> cut_stretches(const Options& opt, std::uint64_t size,
                                   std::size_t& packet_total) {
  const std::uint64_t total_pages =
      std::max<std::uint64_t>(1, (size + kPageBytes - 1) / kPageBytes);
  std::vector<Stretch> stretches;
  packet_total = 0;
  for (std::uint64_t first = 0; first < total_pages; first += opt.pages) {
    const std::uint64_t count = std::min(opt.pages, total_pages - first);
    const std::uint64_t packets = count * kPageBytes / kPayloadBytes + 1;
    stretches.push_back({first, count, packets, packet_total, opt.repass_all});
    packet_total += packets;
  }
  for (std::uint64_t index : opt.repass) {
    if (index >= stretches.size())
      usage_error("--repass index " + std::to_string(index) +
                  " is out of range (stretches are 0.." + std::to_string(stretches.size() - 1) +
                  ")");
    stretches[index].repass = true;
  }
  return stretches;
}

// The pass in which each packet arrived, 0 if it never did, by the seeded draws of the losses.
std::vector<std::uint32_t> draw_arrivals(const Options& opt, const std::vector<Stretch>& stretches,
                                         std::size_t packet_total) {
  std::vector<std::uint32_t> got(packet_total, 0);
  std::mt19937_64 rng(opt.seed);
  bool missing = true;
  for (std::uint32_t pass = 1; pass <= opt.passes && missing; ++pass) {
    missing = false;
    for (const Stretch& st : stretches) {
      if (pass > 1 && !st.repass) continue;
      const std::uint64_t base = st.first_page * kPageBytes;
      for (std::uint64_t k = 0; k < st.packets; ++k) {
        std::uint32_t& g = got[st.got + k];
        if (g != 0) continue;
        const double draw = static_cast<double>(rng() >> 11) * 0x1.0p-53;
        const bool lost = draw < opt.loss && base + k * kPayloadBytes >= opt.protect;
        if (lost)
          missing = missing || st.repass;
        else
          g = pass;
      }
    }
  }
  return got;
}

// Never a mix of two jobs' files: an earlier job in `outdir` is refused, or removed whole with
// --replace; `outdir` is created when it is not there.
void prepare_outdir(const Options& opt, const std::filesystem::path& outdir) {
  const std::vector<std::filesystem::path> earlier = earlier_job(outdir);
  if (!earlier.empty() && !opt.replace) {
    const std::string more =
        earlier.size() > 1 ? " and " + std::to_string(earlier.size() - 1) + " more" : "";
    fail(outdir.string(), "already holds file_info.txt or dump files (" +
                              earlier.front().filename().string() + more +
                              "); give --replace to remove them first");
  }
  std::error_code ec;
  for (const std::filesystem::path& old : earlier) {
    if (!std::filesystem::remove(old, ec) && ec)
      fail(old.string(), "cannot be removed: " + ec.message());
  }
  std::filesystem::create_directories(outdir, ec);
  if (!std::filesystem::is_directory(outdir))
    fail(outdir.string(), "cannot be created: " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse_args(argc, argv);
  const std::vector<unsigned char> data = read_input(opt.operands[0]);
  const std::filesystem::path outdir = opt.operands[1];
  const std::uint64_t size = data.size();
  if (opt.redump_given) redump(opt, data, outdir);

  std::size_t packet_total = 0;
  const std::vector<Stretch> stretches = cut_stretches(opt, size, packet_total);
  const std::vector<std::uint32_t> got = draw_arrivals(opt, stretches, packet_total);
  prepare_outdir(opt, outdir);

  const Hex hex;
  const char* eol = opt.crlf ? "\r\n" : "\n";
  const std::size_t line_chars = kLineChars + (opt.crlf ? 1 : 0);

  std::vector<char> buf((kMaxStretchPages * kPageBytes / kPayloadBytes + 1) * line_chars);
  std::mt19937_64 corrupting(opt.seed ^ 0x9E3779B97F4A7C15u);
  std::string entries, summary;
  std::size_t numfile = 0;
  for (const Stretch& st : stretches) {
    const std::uint64_t base = st.first_page * kPageBytes;
    const std::uint64_t limit = base + st.pagecount * kPageBytes;
    const std::uint64_t end = std::min(limit + 1, size);  // first position sent as padding
    const std::uint64_t start_page = opt.sc_s * kSectorPages + st.first_page;
    const std::uint64_t end_page = start_page + st.pagecount - 1;
    const std::string range = "_" + std::to_string(start_page / kSectorPages) + "_" +
                              std::to_string(start_page % kSectorPages) + "_" +
                              std::to_string(end_page / kSectorPages) + "_" +
                              std::to_string(end_page % kSectorPages) + ".txt";
    const std::uint32_t* arrived = got.data() + st.got;
    for (std::uint32_t pass = 1; pass <= opt.passes && (pass == 1 || st.repass); ++pass) {
      std::uint64_t sent = 0;
      char* const p =
          put_pass(buf.data(), st, pass, arrived, end, opt, data, hex, corrupting, sent);
      if (sent == 0 && pass > 1) break;  // nothing left to resend
      const std::size_t lines = static_cast<std::size_t>(p - buf.data()) / line_chars;
      const std::string name = (pass == 1 ? opt.prefix : opt.prefix + std::to_string(pass)) + range;
      write_file(outdir / name, buf.data(), static_cast<std::size_t>(p - buf.data()));
      entries += name + eol;
      summary +=
          name + " sent " + std::to_string(sent) + " lost " + std::to_string(sent - lines) + "\n";
      ++numfile;
    }
  }

  std::string info = std::string("imgrebuild job written by dumpgen") + eol;
  info += "imagesize " + std::to_string(size) + eol;
  info += "numfile " + std::to_string(numfile) + eol;
  info += "SC_S " + std::to_string(opt.sc_s) + eol;
  info += entries;
  write_file(outdir / "file_info.txt", info.data(), info.size());
  (void)std::fputs(summary.c_str(), stdout);  // exit_printed() tells a failed write
  exit_printed();
}
