/*
 * Reads a ddrescue mapfile into a sorted list of separate byte ranges, the finished blocks.
 * read_domain takes the file line by line and hands each to read_line, which checks it and
 * collects the '+' blocks; the first faulty line ends the reading. Sorting and joining come after
 * the last line, so the blocks may stand in the file in any order.
 */
#include "cover/report/domain.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/line_reader.h"
#include "base/platform.h"
#include "base/text.h"

namespace imgrebuild::cover {
namespace {

// A mapfile number: decimal, or hex after 0x, at least 0, all of `token`.
bool read_position(std::string_view token, std::int64_t& value) {
  int base = 10;
  // "0x" alone is not taken as a prefix; it is read as decimal and refused at the 'x'.
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    base = 16;
    token.remove_prefix(2);
  }
  if (token.empty()) return false;
  value = 0;
  for (const char c : token) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    // Tests before multiplying, so that the value cannot overflow: after 922337203685477580 a
    // decimal 7 still fits and an 8 is refused.
    if (digit < 0 || value > (INT64_MAX - digit) / base) return false;
    value = value * base + digit;
  }
  return true;
}

bool is_status(std::string_view token) {
  return token.size() == 1 && std::strchr("?*/-+", token[0]) != nullptr;
}

// The next blank- or tab-separated token of `rest`.
std::string_view next_word(std::string_view& rest) {
  // With only blanks left the search finds nothing, and the minimum turns that into an empty word.
  // '\r' counts as a blank, so CRLF files read alike.
  const std::size_t start = std::min(rest.find_first_not_of(" \t\r"), rest.size());
  rest.remove_prefix(start);
  const std::size_t end = std::min(rest.find_first_of(" \t\r"), rest.size());
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

// Reads line `number` of the mapfile: the status line while `status_line` (then cleared), else
// a block line, whose finished block goes to `blocks`. Returns what is wrong with it, if anything.
FileProblem read_line(std::string_view line, std::int64_t number, bool& status_line,
                      std::vector<ByteRange>& blocks) {
  std::string_view rest = line;
  const std::string_view first = next_word(rest);
  if (first.empty() || first[0] == '#') return {};
  const std::string_view second = next_word(rest);
  const std::string_view third = next_word(rest);
  const bool more = !next_word(rest).empty();
  std::int64_t position = 0, size = 0;
  if (status_line) {
    status_line = false;
    // The third word, the optional pass, is accepted without a check.
    if (read_position(first, position) && is_status(second) && !more) return {};
    return {FileFault::kNoStatusLine, 0, number};
  }
  // The sizes are compared by subtraction, so that position + size below cannot overflow.
  if (!read_position(first, position) || !read_position(second, size) || !is_status(third) ||
      more || size > INT64_MAX - position) {
    return {FileFault::kNoBlockLine, 0, number};
  }
  // Blocks of other states are checked but not kept, and neither are empty ones.
  if (third[0] == '+' && size > 0) blocks.push_back({position, position + size});
  return {};
}

}  // namespace

FileProblem read_domain(const char* path, std::vector<ByteRange>& blocks) {
  blocks.clear();
  int error = 0;
  std::FILE* file = open_regular_to_read(path, error);
  if (file == nullptr) {
    if (error == kNotARegularFile) return {FileFault::kNotRegular};
    return {FileFault::kUnreadable, error};
  }
  LineReader reader;
  reader.reset(file);
  std::string_view line;
  LineStatus status;
  std::int64_t number = 0;
  bool status_line = true;
  FileProblem wrong;
  while (!wrong.failed() && (status = reader.next(line)) == LineStatus::kLine) {
    wrong = read_line(line, ++number, status_line, blocks);
  }
  // Reached without a fault only after next() returned something other than a line, so `status`
  // tells the end of the file from a read error.
  if (!wrong.failed() && status == LineStatus::kError) {
    wrong = {FileFault::kUnreadable, reader.error() != 0 ? reader.error() : EIO};
  }
  (void)std::fclose(file);
  // After a fault `blocks` may hold the unsorted blocks read so far; they are a result only when
  // no problem is returned.
  if (wrong.failed()) return wrong;
  if (status_line) return {FileFault::kNoMapfile};
  std::sort(blocks.begin(), blocks.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  // Joins in place, as `kept` never passes the block being read. 0-256, 256-512 and 1024-1280
  // become 0-512 and 1024-1280.
  std::size_t kept = 0;
  for (const ByteRange& b : blocks) {
    if (kept > 0 && b.first <= blocks[kept - 1].end) {
      // The maximum matters for a block inside the one before it, which must not shorten it.
      blocks[kept - 1].end = std::max(blocks[kept - 1].end, b.end);
    } else {
      blocks[kept++] = b;
    }
  }
  blocks.resize(kept);
  return {};
}

}  // namespace imgrebuild::cover
