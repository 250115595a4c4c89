// Plain, slow readings of the job file and dump formats for the fuzz harnesses to compare the
// tool's fast code with: strings and the C library's strtoull() instead of cursors and tables.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// Stops the fuzzer with a message when an invariant does not hold (also in builds with NDEBUG).
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace reference {

// The text lines of a file: split after each line feed (the last line may lack one), a
// carriage return before the line feed dropped, cut to 1999 characters with the line feed
// counted, ended at the first NUL.
std::vector<std::string> lines(const std::string& bytes);

// The tokens of `s` between runs of `separator`.
std::vector<std::string> tokens(const std::string& s, char separator);

// "%d": white space, a sign, decimal digits; nothing when there is no digit or the value does
// not fit 32 signed bits.
std::optional<std::int32_t> decimal(const std::string& token);

// "%x": white space, a sign, an optional 0x, hex digits; nothing without a digit or above
// 0xFFFFFFFF; a minus sign negates modulo 2^32.
std::optional<std::uint32_t> hex(const std::string& token);

// The second blank-separated token of a header line as a decimal number.
std::optional<std::int32_t> header_value(const std::string& line);

struct Fields {
  std::int32_t value[4] = {};  // SSC, SP, ESC, EP; 0 where the token holds no number
  bool complete = false;
};

// Tokens 2 to 5 of an entry line split at '_'.
Fields entry_fields(const std::string& line);

// 128 bits, a compiler extension (__extension__: no warning of it under -Wpedantic).
__extension__ typedef __int128 Wide;

// The range values of an entry, computed in 128 bits.
struct Range {
  Wide sum, pagecount, mcomsize, base, limit;
};
Range range_of(const Fields& f, std::int32_t SC_S);

// 1 <= mcomsize <= 2000, base >= 0, limit < 24,000,000.
bool fits(const Range& r);

enum class Kind { kPacket, kSkipped, kNotImage };

// A dump line: its first 168 blank-separated values, or why it is no packet.
Kind packet_line(const std::string& line, std::vector<std::uint32_t>& da);

}  // namespace reference
