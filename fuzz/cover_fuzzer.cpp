// imgcover's survey and every one of its outputs, through its command line only, on a job in a
// scratch directory; then imgrebuild's run on the same job, and the two compared.
//
// Input: as for the run harness, parts separated by the byte 0x1E. Part 0 is file_info.txt,
// with every '/' turned into '.' so that no name leaves the job's directory; parts 1 to 8 are
// dump files, part k written under the name that entry line k - 1 gives (unless that name is
// empty, "." or "..", "file_info.txt", "output.bin" or too long for a file name).
//
// imgcover runs four times: with --format=text, --png and --mapfile; with --format=json and
// csv, each with --mapfile; and with --requests. (The map is drawn from the same account in
// every format: drawn and decoded once, it leaves time for more inputs.) Checked:
//  - the exit status is 0, 1 or 2, the same in every run, and the same messages come with it;
//    a message other than a note comes with status 2;
//  - the JSON is one strict JSON value; its header values, byte counts and totals agree with
//    each other and with a plain account of the job built here from the reference readings;
//  - every CSV row has nine fields, quoted right; the runs of image bytes follow each other from
//    position 0 to imagesize - 1 and are, one for one, the runs of that plain account;
//  - the mapfile's blocks are the CSV's runs, its status line is whole, and every block is
//    finished ('+') exactly when nothing is lacked, uncovered or in conflict;
//  - the PNG decodes;
//  - the request lines hold exactly the pages of the bytes lacked, uncovered or in conflict, in
//    the fewest ranges of at most 1273 pages, at most 32 a line;
//  - the text summary's header, byte counts and verdict are the JSON's;
// and, when imgrebuild finishes the job: imgcover found no problem, every byte imgcover calls
// received holds the value the plain account placed there, in output.bin, and every byte it
// calls lacked or not covered is 0xFF there.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cover/app/run.h"
#include "entry/entry.h"
#include "rebuild/run.h"
#include "reference.h"
#include "scratch.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxDumps = 8;
constexpr std::int64_t kPageBytes = imgrebuild::kPageBytes;
constexpr std::int64_t kMaxRequestPages = imgrebuild::kMaxPages;  // what one entry holds
constexpr std::size_t kRequestsPerLine = 32;

// ---------------------------------------------------------------------------------------------
// A strict JSON reader (RFC 8259): one value, nothing after it but white space; no trailing
// commas, no leading zeros, only the defined escapes, no raw control characters, UTF-8 only,
// no key twice in an object.

struct Json {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject } type = Type::kNull;
  bool boolean = false;
  bool integral = false;
  std::int64_t integer = 0;
  std::string text;  // a string's characters, UTF-8
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  const Json* find(const std::string& key) const {
    for (const auto& [name, value] : members) {
      if (name == key) return &value;
    }
    return nullptr;
  }
  const Json& at(const std::string& key) const {
    const Json* value = find(key);
    FUZZ_CHECK(value != nullptr);
    return *value;
  }
  std::int64_t number() const {
    FUZZ_CHECK(type == Type::kNumber && integral);
    return integer;
  }
  bool truth() const {
    FUZZ_CHECK(type == Type::kBool);
    return boolean;
  }
  const std::vector<Json>& array() const {
    FUZZ_CHECK(type == Type::kArray);
    return items;
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& s) : s_(s) {}

  std::optional<Json> document() {
    Json value;
    skip_blanks();
    if (!read_value(value, 0)) return std::nullopt;
    skip_blanks();
    if (p_ != s_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_blanks() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r'))
      ++p_;
  }
  bool eat(char c) {
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool literal(const char* word) {
    const std::size_t n = std::strlen(word);
    if (s_.compare(p_, n, word) != 0) return false;
    p_ += n;
    return true;
  }

  bool read_value(Json& v, int depth) {
    if (depth > 64 || p_ >= s_.size()) return false;
    switch (s_[p_]) {
      case '{':
        return read_object(v, depth);
      case '[':
        return read_array(v, depth);
      case '"':
        v.type = Json::Type::kString;
        return read_string(v.text);
      case 't':
        v.type = Json::Type::kBool;
        v.boolean = true;
        return literal("true");
      case 'f':
        v.type = Json::Type::kBool;
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return read_number(v);
    }
  }

  bool read_object(Json& v, int depth) {
    v.type = Json::Type::kObject;
    ++p_;
    skip_blanks();
    if (eat('}')) return true;
    for (;;) {
      skip_blanks();
      std::string key;
      if (p_ >= s_.size() || s_[p_] != '"' || !read_string(key)) return false;
      if (v.find(key) != nullptr) return false;
      skip_blanks();
      if (!eat(':')) return false;
      skip_blanks();
      Json member;
      if (!read_value(member, depth + 1)) return false;
      v.members.emplace_back(std::move(key), std::move(member));
      skip_blanks();
      if (eat('}')) return true;
      if (!eat(',')) return false;
    }
  }

  bool read_array(Json& v, int depth) {
    v.type = Json::Type::kArray;
    ++p_;
    skip_blanks();
    if (eat(']')) return true;
    for (;;) {
      skip_blanks();
      Json item;
      if (!read_value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
      skip_blanks();
      if (eat(']')) return true;
      if (!eat(',')) return false;
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool read_number(Json& v) {
    v.type = Json::Type::kNumber;
    const std::size_t start = p_;
    eat('-');
    if (p_ >= s_.size() || !is_digit(s_[p_])) return false;
    if (!eat('0')) {
      while (p_ < s_.size() && is_digit(s_[p_])) ++p_;
    }
    v.integral = true;
    if (eat('.')) {
      v.integral = false;
      if (p_ >= s_.size() || !is_digit(s_[p_])) return false;
      while (p_ < s_.size() && is_digit(s_[p_])) ++p_;
    }
    if (eat('e') || eat('E')) {
      v.integral = false;
      if (!eat('+')) eat('-');
      if (p_ >= s_.size() || !is_digit(s_[p_])) return false;
      while (p_ < s_.size() && is_digit(s_[p_])) ++p_;
    }
    if (v.integral) {
      const std::string digits = s_.substr(start, p_ - start);
      errno = 0;
      char* end = nullptr;
      v.integer = std::strtoll(digits.c_str(), &end, 10);
      v.integral = errno == 0 && *end == '\0';
    }
    return true;
  }

  static void put_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  bool hex4(std::uint32_t& c) {
    if (p_ + 4 > s_.size()) return false;
    c = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[p_++];
      const int d = is_digit(h)            ? h - '0'
                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                           : -1;
      if (d < 0) return false;
      c = c << 4 | static_cast<std::uint32_t>(d);
    }
    return true;
  }

  // One well-formed UTF-8 sequence (no overlong form, no surrogate, at most U+10FFFF).
  bool utf8_sequence(std::string& out) {
    const auto b0 = static_cast<unsigned char>(s_[p_]);
    int more;
    std::uint32_t c;
    if (b0 < 0x80) {
      more = 0, c = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      more = 1, c = b0 & 0x1FU;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      more = 2, c = b0 & 0x0FU;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      more = 3, c = b0 & 0x07U;
    } else {
      return false;
    }
    if (p_ + 1 + static_cast<std::size_t>(more) > s_.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const auto b = static_cast<unsigned char>(s_[p_ + static_cast<std::size_t>(k)]);
      if ((b & 0xC0) != 0x80) return false;
      c = c << 6 | (b & 0x3FU);
    }
    if ((more == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
        (more == 3 && (c < 0x10000 || c > 0x10FFFF))) {
      return false;
    }
    out.append(s_, p_, 1 + static_cast<std::size_t>(more));
    p_ += 1 + static_cast<std::size_t>(more);
    return true;
  }

  bool read_string(std::string& out) {
    ++p_;
    for (;;) {
      if (p_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        if (!utf8_sequence(out)) return false;
        continue;
      }
      ++p_;
      if (p_ >= s_.size()) return false;
      const char e = s_[p_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t u;
          if (!hex4(u)) return false;
          if (u >= 0xDC00 && u <= 0xDFFF) return false;
          if (u >= 0xD800 && u <= 0xDBFF) {
            std::uint32_t low;
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          }
          put_utf8(out, u);
          break;
        }
        default:
          return false;
      }
    }
  }

  const std::string& s_;
  std::size_t p_ = 0;
};

// ---------------------------------------------------------------------------------------------
// CSV rows: fields parted by commas; a quoted field begins and ends with '"' and doubles every
// '"' inside; an unquoted one holds no '"'. Nothing is spread over two lines.

struct CsvField {
  std::string text;
  bool quoted = false;
};

std::optional<std::vector<CsvField>> csv_row(const std::string& line) {
  std::vector<CsvField> fields(1);
  std::size_t p = 0;
  for (;;) {
    CsvField& f = fields.back();
    if (p < line.size() && line[p] == '"') {
      f.quoted = true;
      ++p;
      for (;;) {
        if (p >= line.size()) return std::nullopt;
        if (line[p] == '"') {
          if (p + 1 < line.size() && line[p + 1] == '"') {
            f.text += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        f.text += line[p++];
      }
      if (p < line.size() && line[p] != ',') return std::nullopt;
    } else {
      while (p < line.size() && line[p] != ',') {
        if (line[p] == '"' || line[p] == '\r') return std::nullopt;
        f.text += line[p++];
      }
    }
    if (p == line.size()) return fields;
    ++p;  // the comma
    fields.emplace_back();
  }
}

// A whole decimal number of at most 18 digits, with an optional minus sign.
std::optional<std::int64_t> whole(const std::string& s) {
  std::size_t p = !s.empty() && s[0] == '-' ? 1 : 0;
  if (p == s.size() || s.size() - p > 18) return std::nullopt;
  if (s[p] == '0' && s.size() > p + 1) return std::nullopt;
  std::int64_t v = 0;
  for (; p < s.size(); ++p) {
    if (s[p] < '0' || s[p] > '9') return std::nullopt;
    v = v * 10 + (s[p] - '0');
  }
  return s[0] == '-' ? -v : v;
}

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while (p < s.size()) {
    const std::size_t lf = s.find('\n', p);
    FUZZ_CHECK(lf != std::string::npos);  // every line ends with a line feed
    out.push_back(s.substr(p, lf - p));
    p = lf + 1;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The plain account of the job: what the documented behaviour says every byte is, from the
// reference readings. States in the order of the CSV's kinds.

enum State { kReceived, kConflict, kLacked, kUncovered, kStates };
const char* const kKinds[kStates] = {"received", "conflict", "lacked", "not_covered"};

struct Run {
  std::int64_t first;
  std::int64_t size;
  int state;
};

struct Placed {
  std::uint8_t value;  // the last placed
  bool conflict;       // the copies differ and no strict majority of them agrees
  // The copies: by dump file, the values it placed, a value again only where it differs from
  // the file's last one there (files of the very same bytes count as one); and the distinct
  // values in the order met, of which the first four can win a majority.
  std::map<int, std::vector<std::uint8_t>> by_file;
  std::vector<std::uint8_t> met;
};

struct Account {
  bool header_read = false;
  std::int32_t imagesize = 0, numfile = 0, SC_S = 0;
  bool problem = false;
  bool job_whole = true;        // every entry line that numfile asks for was there
  bool names_job_file = false;  // an entry reads file_info.txt or output.bin
  std::vector<std::pair<std::int64_t, std::int64_t>> covered;  // [first, end), image positions
  std::int64_t past_image = 0;  // covered positions from imagesize on
  std::map<std::int64_t, Placed> placed;
  std::vector<Run> runs;  // of positions 0 to imagesize - 1
  std::int64_t bytes[kStates] = {};
};

void add_run(std::vector<Run>& runs, std::int64_t first, std::int64_t size, int state) {
  if (size <= 0) return;
  if (!runs.empty() && runs.back().state == state &&
      runs.back().first + runs.back().size == first) {
    runs.back().size += size;
  } else {
    runs.push_back({first, size, state});
  }
}

// Sorts and joins [first, end) intervals.
std::vector<std::pair<std::int64_t, std::int64_t>> joined(
    std::vector<std::pair<std::int64_t, std::int64_t>> v) {
  std::sort(v.begin(), v.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& iv : v) {
    if (iv.first >= iv.second) continue;
    if (!out.empty() && iv.first <= out.back().second) {
      out.back().second = std::max(out.back().second, iv.second);
    } else {
      out.push_back(iv);
    }
  }
  return out;
}

Account plain_account(const std::string& job, const std::map<std::string, std::string>& dumps) {
  Account a;
  const std::vector<std::string> lines = reference::lines(job);
  std::int32_t header[3];
  for (std::size_t n = 0; n < 3; ++n) {
    const std::optional<std::int32_t> v =
        n + 1 < lines.size() ? reference::header_value(lines[n + 1]) : std::nullopt;
    if (!v) return a;
    header[n] = *v;
  }
  a.imagesize = header[0], a.numfile = header[1], a.SC_S = header[2];
  if (a.imagesize < -1024 || a.imagesize > 23998976) return a;
  a.header_read = true;
  const std::int64_t imagesize = a.imagesize;

  std::vector<std::pair<std::int64_t, std::int64_t>> covered, past;
  std::vector<std::uint32_t> da;
  std::map<std::string, int> contents;  // each dump file's bytes, numbered as first met
  for (std::int64_t i = 0; i < a.numfile; ++i) {
    if (static_cast<std::size_t>(i) + 4 >= lines.size()) {
      a.problem = true;  // entry line missing: the survey ends
      a.job_whole = false;
      break;
    }
    const std::string& na = lines[static_cast<std::size_t>(i) + 4];
    a.names_job_file = a.names_job_file || na == "file_info.txt" || na == "output.bin";
    const reference::Fields f = reference::entry_fields(na);
    const reference::Range r = reference::range_of(f, a.SC_S);
    if (!f.complete || !reference::fits(r)) {
      a.problem = true;  // range refused: neither placed nor covered
      continue;
    }
    const auto mcomsize = static_cast<std::int64_t>(r.mcomsize);
    const auto base = static_cast<std::int64_t>(r.base);
    const auto limit = static_cast<std::int64_t>(r.limit);
    covered.emplace_back(base, std::min(limit + 1, imagesize));
    past.emplace_back(std::max(base, imagesize), limit + 1);
    const std::string* dump = nullptr;
    if (na == "file_info.txt") {
      dump = &job;
    } else if (const auto found = dumps.find(na); found != dumps.end()) {
      dump = &found->second;
    }
    if (dump == nullptr) {
      a.problem = true;  // cannot be read: its packets lacked
      continue;
    }
    const int copy = contents.try_emplace(*dump, static_cast<int>(contents.size())).first->second;
    for (const std::string& line : reference::lines(*dump)) {
      const reference::Kind kind = reference::packet_line(line, da);
      if (kind == reference::Kind::kNotImage) {
        a.problem = true;  // the rest of the file is not read
        break;
      }
      if (kind == reference::Kind::kSkipped) continue;
      const std::uint32_t composed = da[1] << 16 | da[2] << 8 | da[3];
      if (composed >= 0x80000000U) continue;
      const std::int64_t PN = composed % mcomsize;
      for (std::int64_t n = 0; n < 163; ++n) {
        const std::int64_t p = base + PN * 163 + n;
        if (p > limit || p >= imagesize) break;
        const auto value = static_cast<std::uint8_t>(da[5 + n]);
        Placed& at = a.placed[p];
        at.value = value;
        std::vector<std::uint8_t>& mine = at.by_file[copy];
        if (mine.empty() || mine.back() != value) mine.push_back(value);
        if (std::find(at.met.begin(), at.met.end(), value) == at.met.end()) at.met.push_back(value);
      }
    }
  }
  // A byte whose copies differ is settled by a strict majority of them, else in conflict.
  for (auto& [position, at] : a.placed) {
    if (at.met.size() < 2) continue;
    std::int64_t copies = 0;
    for (const auto& [file, values] : at.by_file)
      copies += static_cast<std::int64_t>(values.size());
    bool settled = false;
    for (std::size_t k = 0; k < at.met.size() && k < 4; ++k) {
      std::int64_t votes = 0;
      for (const auto& [file, values] : at.by_file) {
        votes += std::count(values.begin(), values.end(), at.met[k]);
      }
      settled = settled || 2 * votes > copies;
    }
    at.conflict = !settled;
  }
  a.covered = joined(covered);
  for (const auto& iv : joined(past)) a.past_image += iv.second - iv.first;

  std::int64_t p = 0;
  auto placed = a.placed.begin();
  for (const auto& [first, end] : a.covered) {
    add_run(a.runs, p, first - p, kUncovered);
    p = first;
    for (; placed != a.placed.end() && placed->first < end; ++placed) {
      add_run(a.runs, p, placed->first - p, kLacked);
      add_run(a.runs, placed->first, 1, placed->second.conflict ? kConflict : kReceived);
      p = placed->first + 1;
    }
    add_run(a.runs, p, end - p, kLacked);
    p = end;
  }
  FUZZ_CHECK(placed == a.placed.end());
  add_run(a.runs, p, imagesize - p, kUncovered);
  for (const Run& run : a.runs) a.bytes[run.state] += run.size;
  return a;
}

// ---------------------------------------------------------------------------------------------
// The scratch directory: job/ holds the job, out/ the files imgcover writes.

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), {}};
}

bool usable_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name != "file_info.txt" &&
         name != "output.bin" && name.size() <= 255;
}

struct CoverRun {
  int status;
  std::string out, err;
  std::optional<std::string> png, mapfile;
};

// The files a run writes besides its report.
enum Files { kNoFiles = 0, kMapfile = 1, kPng = 2 };

CoverRun run_imgcover(const std::vector<std::string>& options, int files) {
  const fs::path& dir = reference::scratch_dir("cover");
  std::vector<std::string> args{"imgcover"};
  args.insert(args.end(), options.begin(), options.end());
  if (files & kPng) args.emplace_back("--png=out/map.png");
  if (files & kMapfile) args.emplace_back("--mapfile=out/map.log");
  args.emplace_back("job");
  std::vector<const char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::ostringstream out, err;
  CoverRun r;
  r.status = imgrebuild::cover::run(static_cast<int>(args.size()), argv.data(), out, err, dir);
  r.out = out.str();
  r.err = err.str();
  if (files != kNoFiles) {
    r.png = read_file(dir / "out/map.png");
    r.mapfile = read_file(dir / "out/map.log");
    std::error_code ignored;
    fs::remove(dir / "out/map.png", ignored);
    fs::remove(dir / "out/map.log", ignored);
  }
  // imgcover writes nothing else: no temporary file left, no file of its job written.
  FUZZ_CHECK(fs::is_empty(dir / "out"));
  FUZZ_CHECK(!fs::exists(dir / "job/output.bin"));
  return r;
}

// ---------------------------------------------------------------------------------------------
// The checks of each output.

// Messages: each line "imgcover: ..."; whether one is more than a note (or the map's stretches
// left out, which leaves the status as it is).
bool has_problem_message(const std::string& err) {
  bool problem = false;
  for (const std::string& line : split_lines(err)) {
    FUZZ_CHECK(line.rfind("imgcover: ", 0) == 0);
    const bool note = line.rfind("imgcover: note: ", 0) == 0;
    const bool left_out = line.find(" stretches left out (") != std::string::npos;
    problem = problem || (!note && !left_out);
  }
  return problem;
}

std::string page_text(std::int64_t page, std::int64_t SC_S) {
  return std::to_string(SC_S + page / 1024) + ":" + std::to_string(page % 1024);
}

std::string pages_text(std::int64_t first, std::int64_t end, std::int64_t SC_S) {
  return page_text(first / kPageBytes, SC_S) + "-" + page_text((end - 1) / kPageBytes, SC_S);
}

// "SSC:SP" as a page counted from page 0 of sector SC_S.
std::optional<std::int64_t> page_of(const std::string& s, std::int64_t SC_S) {
  const std::size_t colon = s.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::optional<std::int64_t> sector = whole(s.substr(0, colon)),
                                    page = whole(s.substr(colon + 1));
  if (!sector || !page || *page < 0 || *page >= 1024 || *sector < SC_S) return std::nullopt;
  return (*sector - SC_S) * 1024 + *page;
}

// The CSV: its runs of image bytes (checked against the JSON's byte counts by the caller).
std::vector<Run> check_csv(const std::string& csv, const Account& a, const Json& json) {
  const std::vector<std::string> rows = split_lines(csv);
  FUZZ_CHECK(!rows.empty() && rows[0] == "kind,offset,size,pages,entry,file,line,count,reason");
  std::vector<Run> runs;
  std::int64_t notes = 0;
  for (std::size_t k = 1; k < rows.size(); ++k) {
    const std::optional<std::vector<CsvField>> row = csv_row(rows[k]);
    FUZZ_CHECK(row && row->size() == 9);
    const std::vector<CsvField>& f = *row;
    const int state = static_cast<int>(std::find(kKinds, kKinds + kStates, f[0].text) - kKinds);
    if (f[0].text == "settled") {
      // A run of a stretch's packets that their copies settled: before the runs of bytes.
      FUZZ_CHECK(runs.empty() && notes == 0);
      const std::optional<std::int64_t> offset = whole(f[1].text), size = whole(f[2].text),
                                        count = whole(f[7].text);
      FUZZ_CHECK(offset && size && *size > 0 && *offset + *size <= a.imagesize);
      FUZZ_CHECK(f[3].text == pages_text(*offset, *offset + *size, a.SC_S));
      FUZZ_CHECK(count && *count >= 1);
      for (const std::size_t n : {4, 5, 6, 8}) FUZZ_CHECK(f[n].text.empty() && !f[n].quoted);
    } else if (state < kStates) {
      FUZZ_CHECK(notes == 0);  // the runs come first
      const std::optional<std::int64_t> offset = whole(f[1].text), size = whole(f[2].text);
      FUZZ_CHECK(offset && size && *size > 0);
      FUZZ_CHECK(f[3].text == pages_text(*offset, *offset + *size, a.SC_S));
      for (std::size_t n = 4; n < 9; ++n) FUZZ_CHECK(f[n].text.empty() && !f[n].quoted);
      FUZZ_CHECK(*offset == (runs.empty() ? 0 : runs.back().first + runs.back().size));
      FUZZ_CHECK(runs.empty() || runs.back().state != state);
      runs.push_back({*offset, *size, state});
    } else {
      // A note; a file named again by a later entry has no line of its own (0) and no reason,
      // lines past numfile no reason; skipped lines and a last line without its line feed have
      // one.
      const bool named_again = f[0].text == "named_again";
      FUZZ_CHECK(f[0].text == "lines_skipped" || f[0].text == "lines_past_numfile" ||
                 f[0].text == "last_line_cut" || named_again);
      for (std::size_t n = 1; n < 4; ++n) FUZZ_CHECK(f[n].text.empty());
      const std::optional<std::int64_t> entry = whole(f[4].text), line = whole(f[6].text),
                                        count = whole(f[7].text);
      FUZZ_CHECK(entry && *entry >= -1 && line && *line >= (named_again ? 0 : 1) && count &&
                 *count >= 1);
      FUZZ_CHECK(f[5].quoted &&
                 f[8].text.empty() == (named_again || f[0].text == "lines_past_numfile"));
      ++notes;
    }
  }
  FUZZ_CHECK(std::max<std::int64_t>(a.imagesize, 0) ==
             (runs.empty() ? 0 : runs.back().first + runs.back().size));
  FUZZ_CHECK(notes >= static_cast<std::int64_t>(json.at("notes").array().size()));
  FUZZ_CHECK(notes <= json.at("total").at("notes").number());
  return runs;
}

// The mapfile: comments, the status line, then one block per run.
void check_mapfile(const std::string& mapfile, const std::vector<Run>& runs) {
  static const char kStatus[kStates] = {'+', '-', '-', '?'};
  const std::vector<std::string> lines = split_lines(mapfile);
  std::size_t k = 0;
  while (k < lines.size() && !lines[k].empty() && lines[k][0] == '#') ++k;
  FUZZ_CHECK(k < lines.size());
  unsigned long long pos = 0;
  char status = 0;
  int pass = 0;
  char rest = 0;
  FUZZ_CHECK(std::sscanf(lines[k].c_str(), "0x%llX %c %d %c", &pos, &status, &pass, &rest) == 3);
  FUZZ_CHECK(std::strchr("?*/-FGB+", status) != nullptr && pass >= 1);
  ++k;
  std::vector<std::string> blocks;
  for (; k < lines.size(); ++k) {
    if (!lines[k].empty() && lines[k][0] == '#') continue;
    blocks.push_back(lines[k]);
  }
  FUZZ_CHECK(blocks.size() == runs.size());
  for (std::size_t n = 0; n < runs.size(); ++n) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "0x%08llX  0x%08llX  %c",
                  static_cast<unsigned long long>(runs[n].first),
                  static_cast<unsigned long long>(runs[n].size), kStatus[runs[n].state]);
    FUZZ_CHECK(blocks[n] == expected);
  }
}

// The mapfile without its command line, which names the format.
std::string without_command_line(const std::string& mapfile) {
  std::string out;
  for (const std::string& line : split_lines(mapfile)) {
    if (line.rfind("# Command line: ", 0) != 0) out += line + "\n";
  }
  return out;
}

void check_png(const std::string& png) {
  const auto* bytes = reinterpret_cast<const stbi_uc*>(png.data());
  const int length = static_cast<int>(png.size());
  int width = 0, height = 0, channels = 0;
  FUZZ_CHECK(stbi_info_from_memory(bytes, length, &width, &height, &channels) == 1);
  FUZZ_CHECK(width >= 1 && height >= 1 && width <= 8192 && height <= 8192);
  int w = 0, h = 0, c = 0;
  const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(bytes, length, &w, &h, &c, 3), stbi_image_free);
  FUZZ_CHECK(pixels != nullptr);
  FUZZ_CHECK(w == width && h == height && c == channels);
}

// The request lines: exactly the pages of the wanted bytes, each stretch of pages next to each
// other cut into the fewest ranges of at most 1273 pages.
void check_requests(const std::string& requests, const std::vector<Run>& runs, std::int64_t SC_S) {
  std::vector<std::pair<std::int64_t, std::int64_t>> wanted;  // [first page, end page)
  for (const Run& run : runs) {
    if (run.state != kReceived)
      wanted.emplace_back(run.first / kPageBytes, (run.first + run.size - 1) / kPageBytes + 1);
  }
  wanted = joined(wanted);
  std::vector<std::pair<std::int64_t, std::int64_t>> asked;
  for (const std::string& line : split_lines(requests)) {
    FUZZ_CHECK(!line.empty() && line.front() != ' ' && line.back() != ' ');
    std::size_t count = 0;
    for (const std::string& token : reference::tokens(line, ' ')) {
      ++count;
      const std::size_t dash = token.find('-', 1);
      FUZZ_CHECK(dash != std::string::npos);
      const std::optional<std::int64_t> first = page_of(token.substr(0, dash), SC_S),
                                        last = page_of(token.substr(dash + 1), SC_S);
      FUZZ_CHECK(first && last && *first <= *last && *last - *first + 1 <= kMaxRequestPages);
      FUZZ_CHECK(asked.empty() || asked.back().second <= *first);
      asked.emplace_back(*first, *last + 1);
    }
    FUZZ_CHECK(line.find("  ") == std::string::npos && count >= 1 && count <= kRequestsPerLine);
  }
  FUZZ_CHECK(joined(asked) == wanted);
  std::size_t fewest = 0;
  for (const auto& [first, end] : wanted) {
    fewest += static_cast<std::size_t>((end - first + kMaxRequestPages - 1) / kMaxRequestPages);
  }
  FUZZ_CHECK(asked.size() == fewest);
}

void check_text(const std::string& text, const Json& json) {
  const std::vector<std::string> lines = split_lines(text);
  FUZZ_CHECK(lines.size() >= 4);
  FUZZ_CHECK(lines[0] == "imagesize " + std::to_string(json.at("imagesize").number()) +
                             ", numfile " + std::to_string(json.at("numfile").number()) +
                             ", SC_S " + std::to_string(json.at("SC_S").number()));
  const Json& b = json.at("bytes");
  // The share of the image received, to hundredths of a per cent (0 for an empty image).
  const std::int64_t imagesize = json.at("imagesize").number();
  char share[32];
  std::snprintf(share, sizeof share, "%.2f",
                imagesize > 0 ? 100.0 * static_cast<double>(b.at("received").number()) /
                                    static_cast<double>(imagesize)
                              : 0.0);
  const std::string bytes = "bytes: " + std::to_string(b.at("received").number()) + " received (" +
                            share + " %), " + std::to_string(b.at("lacked").number()) +
                            " lacked, " + std::to_string(b.at("not_covered").number()) +
                            " not covered, " + std::to_string(b.at("conflict").number()) +
                            " in conflict";
  FUZZ_CHECK(std::count(lines.begin(), lines.end(), bytes) == 1);
  FUZZ_CHECK(lines.back() == (json.at("finished").truth() ? "finished" : "not finished"));
}

// The JSON's own sums, and its agreement with the plain account.
void check_json(const Json& json, const Account& a, int status) {
  FUZZ_CHECK(json.at("format_version").number() == 3);
  FUZZ_CHECK(json.at("imagesize").number() == a.imagesize &&
             json.at("numfile").number() == a.numfile && json.at("SC_S").number() == a.SC_S);
  const Json& b = json.at("bytes");
  const char* const keys[kStates] = {"received", "conflict", "lacked", "not_covered"};
  for (int s = 0; s < kStates; ++s) FUZZ_CHECK(b.at(keys[s]).number() == a.bytes[s]);
  FUZZ_CHECK(b.at("past_image").number() == a.past_image);
  // Finished: every byte of an image of one byte or more received, and the job file read whole.
  const bool finished = a.bytes[kConflict] + a.bytes[kLacked] + a.bytes[kUncovered] == 0 &&
                        a.imagesize > 0 && a.job_whole;
  FUZZ_CHECK(json.at("finished").truth() == finished);

  const Json& total = json.at("total");
  std::int64_t packets = 0, received = 0, lacked = 0, conflicts = 0;
  for (const Json& s : json.at("stretches").array()) {
    std::int64_t stretch_lacked = 0;
    std::set<std::int64_t> not_received;  // the packets lacked or in conflict, or both
    const std::int64_t mcomsize = s.at("mcomsize").number();
    for (const char* list : {"lacked", "conflicts"}) {
      std::int64_t after = -1;
      for (const Json& range : s.at(list).array()) {
        FUZZ_CHECK(range.array().size() == 2);
        const std::int64_t first = range.array()[0].number(), last = range.array()[1].number();
        FUZZ_CHECK(after < first && first <= last && last < mcomsize);
        after = last + 1;  // ranges next to each other are joined
        (list[0] == 'l' ? stretch_lacked : conflicts) += last - first + 1;
        for (std::int64_t k = first; k <= last; ++k) not_received.insert(k);
      }
    }
    const std::int64_t judged = s.at("judged").number();
    FUZZ_CHECK(judged >= 0 && judged <= mcomsize);
    FUZZ_CHECK(s.at("received").number() + static_cast<std::int64_t>(not_received.size()) ==
               judged);
    packets += judged, received += s.at("received").number(), lacked += stretch_lacked;
  }
  FUZZ_CHECK(total.at("stretches").number() ==
             static_cast<std::int64_t>(json.at("stretches").array().size()));
  FUZZ_CHECK(total.at("packets").number() == packets && total.at("received").number() == received &&
             total.at("lacked").number() == lacked && total.at("conflicts").number() == conflicts);
  FUZZ_CHECK((total.at("problems").number() > 0) == a.problem);
  FUZZ_CHECK(status == (a.problem ? 2 : finished ? 0 : 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::vector<std::string> parts = reference::split_input(bytes, size);
  const std::string& job = parts[0];

  const fs::path& dir = reference::scratch_dir("cover");
  fs::remove_all(dir);
  fs::create_directories(dir / "job");
  fs::create_directories(dir / "out");
  reference::write_file(dir / "job/file_info.txt", job);
  std::map<std::string, std::string> dumps;
  const std::vector<std::string> job_lines = reference::lines(job);
  for (std::size_t k = 1; k < parts.size() && k <= kMaxDumps; ++k) {
    if (k + 3 >= job_lines.size() || !usable_name(job_lines[k + 3])) continue;
    dumps[job_lines[k + 3]] = parts[k];
    reference::write_file(dir / "job" / job_lines[k + 3], parts[k]);
  }
  const Account a = plain_account(job, dumps);

  const CoverRun text = run_imgcover({}, kMapfile | kPng);
  const CoverRun json = run_imgcover({"--format=json"}, kMapfile);
  const CoverRun csv = run_imgcover({"--format=csv"}, kMapfile);
  const CoverRun requests = run_imgcover({"--requests"}, kNoFiles);

  // One status and the same messages in every run.
  FUZZ_CHECK(text.status >= 0 && text.status <= 2);
  for (const CoverRun* r : {&json, &csv, &requests}) FUZZ_CHECK(r->status == text.status);
  FUZZ_CHECK(json.err == text.err && csv.err == text.err);
  FUZZ_CHECK(has_problem_message(text.err) == (text.status == 2));
  FUZZ_CHECK(has_problem_message(requests.err) == (requests.status == 2));

  const std::optional<Json> doc = JsonReader(json.out).document();
  FUZZ_CHECK(doc && doc->type == Json::Type::kObject);
  if (!a.header_read) {
    // The run ends at once: the JSON holds the error, nothing else is written.
    FUZZ_CHECK(text.status == 2);
    FUZZ_CHECK(doc->at("format_version").number() == 3 && !doc->at("finished").truth());
    FUZZ_CHECK(doc->at("error").at("reason").type == Json::Type::kString);
    FUZZ_CHECK(text.out.empty() && csv.out.empty() && requests.out.empty());
    for (const CoverRun* r : {&text, &json, &csv}) FUZZ_CHECK(!r->png && !r->mapfile);
    return 0;
  }
  check_json(*doc, a, text.status);
  check_text(text.out, *doc);

  const std::vector<Run> runs = check_csv(csv.out, a, *doc);
  FUZZ_CHECK(runs.size() == a.runs.size());
  for (std::size_t n = 0; n < runs.size(); ++n) {
    FUZZ_CHECK(runs[n].first == a.runs[n].first && runs[n].size == a.runs[n].size &&
               runs[n].state == a.runs[n].state);
  }

  FUZZ_CHECK(text.mapfile && json.mapfile && csv.mapfile);
  check_mapfile(*text.mapfile, runs);
  FUZZ_CHECK(without_command_line(*json.mapfile) == without_command_line(*text.mapfile));
  FUZZ_CHECK(without_command_line(*csv.mapfile) == without_command_line(*text.mapfile));
  FUZZ_CHECK(text.png && !json.png && !csv.png);
  check_png(*text.png);

  check_requests(requests.out, runs, a.SC_S);

  // imgrebuild on the same job. An entry that reads file_info.txt or output.bin sees other
  // bytes there than imgcover did (output.bin is written before the dumps are read).
  if (a.names_job_file) return 0;
  reference::write_file(dir / "job/output.bin", "not written by the run\n");
  std::ostringstream transcript;
  std::istringstream in;
  const int rebuilt = imgrebuild::run(transcript, in, dir / "job");
  FUZZ_CHECK(rebuilt == 0 || rebuilt == -1);
  FUZZ_CHECK((rebuilt == 0) == (text.status != 2));
  if (rebuilt != 0) return 0;
  const std::optional<std::string> image = read_file(dir / "job/output.bin");
  FUZZ_CHECK(image && static_cast<std::int64_t>(image->size()) == std::int64_t{a.imagesize} + 1024);
  for (const Run& run : runs) {
    if (run.state == kLacked || run.state == kUncovered) {
      const auto first = static_cast<std::size_t>(run.first);
      FUZZ_CHECK(std::all_of(
          image->begin() + static_cast<std::ptrdiff_t>(first),
          image->begin() + static_cast<std::ptrdiff_t>(first + static_cast<std::size_t>(run.size)),
          [](char c) { return c == '\xFF'; }));
    }
  }
  for (const auto& [position, placed] : a.placed) {
    FUZZ_CHECK(static_cast<std::uint8_t>((*image)[static_cast<std::size_t>(position)]) ==
               placed.value);
  }
  return 0;
}
