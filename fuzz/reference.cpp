/*
 * Second, plain readings of lines, numbers, entries, ranges and packets, which the fuzz harnesses
 * compare with the imgrebuild results. Text is split by tokens() and each piece goes to decimal()
 * or hex(), which share number_start() for the prefix and leave the digits to strtoull(). The
 * fields from entry_fields() feed range_of(), whose result fits() judges.
 */
#include "reference.h"

#include <cctype>
#include <cerrno>

namespace reference {

std::vector<std::string> lines(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while (p < bytes.size()) {
    const std::size_t lf = bytes.find('\n', p);
    const bool has_lf = lf != std::string::npos;
    std::string text = bytes.substr(p, (has_lf ? lf : bytes.size()) - p);
    // A carriage return is dropped only before a line feed; at the end of unterminated data it
    // stays in the text.
    if (has_lf && !text.empty() && text.back() == '\r') text.pop_back();
    if (text.size() + (has_lf ? 1 : 0) > 1999) text.resize(1999);
    text = text.substr(0, text.find('\0'));
    out.push_back(text);
    p = has_lf ? lf + 1 : bytes.size();
  }
  return out;
}

// Runs of separators give no empty tokens: "a__b" split at '_' is "a" and "b".
std::vector<std::string> tokens(const std::string& s, char separator) {
  std::vector<std::string> out;
  std::string current;
  for (char c : s) {
    if (c != separator) {
      current += c;
    } else if (!current.empty()) {
      out.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

namespace {

// Skips white space and a sign; false when no (hex) digit follows them.
bool number_start(const std::string& t, std::size_t& i, bool& negative, bool hex_digits) {
  i = 0;
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // The check for a digit keeps strtoull() from taking a second sign, so "+-5" is no number.
  if (i == t.size()) return false;
  const auto c = static_cast<unsigned char>(t[i]);
  return hex_digits ? std::isxdigit(c) != 0 : std::isdigit(c) != 0;
}

}  // namespace

std::optional<std::int32_t> decimal(const std::string& token) {
  std::size_t i;
  bool negative;
  if (!number_start(token, i, negative, false)) return std::nullopt;
  errno = 0;
  // Parsing stops at the first non-digit without an error: "12ab" reads as 12.
  const unsigned long long magnitude = std::strtoull(token.c_str() + i, nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  if (negative) {
    if (magnitude > 2147483648ULL) return std::nullopt;
    return static_cast<std::int32_t>(-static_cast<long long>(magnitude));
  }
  if (magnitude > 2147483647ULL) return std::nullopt;
  return static_cast<std::int32_t>(magnitude);
}

std::optional<std::uint32_t> hex(const std::string& token) {
  std::size_t i;
  bool negative;
  if (!number_start(token, i, negative, true)) return std::nullopt;
  errno = 0;
  // strtoull() takes the optional 0x itself, and reads "0x" without a digit after it as 0.
  const unsigned long long magnitude = std::strtoull(token.c_str() + i, nullptr, 16);
  if (errno == ERANGE || magnitude > 0xFFFFFFFFULL) return std::nullopt;
  const auto value = static_cast<std::uint32_t>(magnitude);
  // A minus sign wraps modulo 2^32: "-1" gives 0xFFFFFFFF.
  return negative ? 0U - value : value;
}

std::optional<std::int32_t> header_value(const std::string& line) {
  const std::vector<std::string> t = tokens(line, ' ');
  if (t.size() < 2) return std::nullopt;
  return decimal(t[1]);
}

Fields entry_fields(const std::string& line) {
  const std::vector<std::string> t = tokens(line, '_');
  Fields f;
  f.complete = true;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::optional<std::int32_t> v =
        k + 1 < t.size() ? decimal(t[k + 1]) : std::optional<std::int32_t>();
    // A missing or unreadable field counts as 0 and clears complete, but later fields are still
    // read.
    f.value[k] = v.value_or(0);
    f.complete = f.complete && v.has_value();
  }
  return f;
}

Range range_of(const Fields& f, std::int32_t SC_S) {
  const Wide SSC = f.value[0], SP = f.value[1], ESC = f.value[2], EP = f.value[3];
  Range r{};
  r.sum = SSC + SP + ESC + EP;
  r.pagecount = (ESC - SSC) * 1024 + (EP - SP) + 1;
  // Two pages give 512 / 163 + 1 = 4; a pagecount of -1 gives -1 + 1 = 0, which fits() refuses.
  r.mcomsize = r.pagecount * 256 / 163 + 1;  // truncated toward zero, as in C++
  r.base = SP * 256 + (SSC - SC_S) * 1024 * 256;
  r.limit = r.base + r.pagecount * 256;
  return r;
}

bool fits(const Range& r) {
  // mcomsize >= 1 implies pagecount >= 0, so limit is never below base. The harness lets a payload
  // reach limit itself, hence the strict comparison.
  return r.mcomsize >= 1 && r.mcomsize <= 2000 && r.base >= 0 && r.limit < 24000000;
}

Kind packet_line(const std::string& line, std::vector<std::uint32_t>& da) {
  const std::vector<std::string> t = tokens(line, ' ');
  da.assign(168, 0);
  for (std::size_t k = 0; k < 168; ++k) {
    if (k >= t.size()) return Kind::kSkipped;
    const std::optional<std::uint32_t> v = hex(t[k]);
    if (!v) return Kind::kSkipped;
    da[k] = *v;
    // Decided before later tokens are looked at, so a short line can be kNotImage too; da[0] is
    // already stored for the caller.
    if (k == 0 && *v != 0xC0 && *v != 0xC1) return Kind::kNotImage;
  }
  return Kind::kPacket;
}

}  // namespace reference
