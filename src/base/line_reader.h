// Text-line reader shared by the job file and the dump files.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string_view>

namespace imgrebuild {

// The longest line that reaches a caller, a line feed counted as one of its characters.
inline constexpr std::size_t kMaxLineChars = 1999;

enum class LineStatus { kLine, kEnd, kError };

// Reads a stream as text lines, in large blocks, through one buffer allocated at construction.
//
// A line is the characters up to and including a line feed, or the characters after the last
// line feed when the file does not end with one. What reaches the caller is the line's text:
// - without its line feed, and without a carriage return directly before that line feed;
// - cut after its 1999th character when longer (the line feed counting as a character, so 1998
//   characters and a line feed are whole); the rest of a cut line, up to and including its line
//   feed, is dropped and never read as a next line;
// - ended by its first NUL byte, if it has one.
// No call allocates.
class LineReader {
 public:
  // The default block of 128 KiB is still in the processor's cache when its lines are taken
  // apart; reading a dump file in 1 MiB blocks takes longer.
  explicit LineReader(std::size_t block_size = std::size_t{1} << 17);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Starts reading `file` from its current position; the reader does not own or close it.
  void reset(std::FILE* file);

  // On kLine, `line` views the line's text, valid until the next call. kEnd: no more lines.
  // kError: the stream could not be read (a directory, an I/O error); later calls repeat it.
  // A read that a signal interrupts is not an error: the reading goes on.
  LineStatus next(std::string_view& line);

 private:
  bool refill();  // Appends up to a block after `end_`; false when nothing came (end, error).

  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t block_size_;  // the most one read asks for
  std::FILE* file_ = nullptr;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_eof_ = false;
  bool failed_ = false;
  bool skipping_rest_ = false;
};

}  // namespace imgrebuild
