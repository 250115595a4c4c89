// Text-line reader shared by the job file and the dump files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "base/platform.h"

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

  // Starts reading `file` from its current position; the reader does not own or close it. With
  // `size` > 0, the number of bytes the file holds from there (as found when it was opened): the
  // file ends after them, without a read that finds nothing more. A file that turns out shorter
  // ends where it does. 0 or less: the file ends where a read finds nothing more.
  void reset(std::FILE* file, std::int64_t size = 0);
  // The same for `file` read through its descriptor, to its size when it was opened: no stream,
  // and one read() for each block.
  void reset(const InputFile& file);

  // On kLine, `line` views the line's text, valid until the next call. kEnd: no more lines.
  // kError: the stream could not be read (a directory, an I/O error); later calls repeat it.
  // A read that a signal interrupts is not an error: the reading goes on.
  LineStatus next(std::string_view& line);

  // After kError: the system's error (errno) of the read that failed, 0 when it left none.
  int error() const { return error_; }

  // With `on`, a last line without its line feed is not read while it may still grow: the
  // file ends before it, as if the line were still being written (imgcover --watch). It is read
  // all the same when the system tells that no process has the file open for writing
  // (writers_of()). Kept across reset(); off by default.
  void set_hold_unterminated(bool on) { hold_unterminated_ = on; }
  // Since reset(): a last line was held back so; held_line() is its text, valid until the next
  // reset().
  bool held() const { return held_; }
  std::string_view held_line() const { return held_line_; }
  // Since reset(): the file ended in a line without its line feed, read or held back.
  bool ended_unterminated() const { return unterminated_; }
  // The last line was cut and its rest not yet dropped: the reading stopped inside a line.
  bool inside_cut_line() const { return skipping_rest_; }

  // Where the buffer already holds, from where the next line starts, up to `max` lines in a row
  // of `length` characters each followed by a line feed or by CR LF: stores where each starts in
  // `starts` and returns how many there are (0 when the first is not such a line); consumes
  // none and never reads the stream. If a line's characters hold no line feed and no NUL, the
  // last is no carriage return and `length` < kMaxLineChars, they are the text that next() would
  // return for it.
  std::size_t peek_lines(std::size_t length, std::size_t max, const char** starts) const {
    if (skipping_rest_) return 0;
    const char* at = buffer_.get() + pos_;
    const char* const end = buffer_.get() + end_;
    std::size_t n = 0;
    while (n < max) {
      const auto buffered = static_cast<std::size_t>(end - at);
      if (buffered > length && at[length] == '\n') {
        starts[n++] = at;
        at += length + 1;
      } else if (buffered > length + 1 && at[length] == '\r' && at[length + 1] == '\n') {
        starts[n++] = at;
        at += length + 2;
      } else {
        break;
      }
    }
    return n;
  }

  // Consumes the lines that a peek_lines(`length`, ...) call returned, up to and including the
  // one that starts at `start`.
  void take_peeked_through(const char* start, std::size_t length) {
    const std::size_t line_end = static_cast<std::size_t>(start - buffer_.get()) + length;
    pos_ = line_end + (buffer_[line_end] == '\r' ? 2 : 1);
  }

 private:
  // At the end of the file: the line without a line feed that the buffer holds, if any.
  LineStatus last_line(std::string_view& line);
  bool refill();  // Appends up to a block after `end_`; false when nothing came (end, error).
  // One read of up to `want` bytes to the end of the buffer, through the stream or through the
  // descriptor: how many came; sets `failed_` and `error_` when it failed, `ended` at the end.
  std::size_t read_stream(std::size_t want, bool& ended);
  std::size_t read_descriptor(std::size_t want, bool& ended);
  // Where in the buffer `carried` bytes go so that the next block is read to an address that
  // agrees with the file position modulo a cache line: less than a cache line in.
  std::size_t carry_start(std::size_t carried) const;

  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t block_size_;     // the most one read asks for
  std::FILE* file_ = nullptr;  // null: read through `input_`
  InputFile input_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::size_t phase_ = 0;   // bytes read since reset(), modulo a cache line
  std::uint64_t left_ = 0;  // with a known size: the bytes not yet read
  int error_ = 0;
  bool at_eof_ = false;
  bool sized_ = false;  // the size is known
  bool failed_ = false;
  bool skipping_rest_ = false;
  bool hold_unterminated_ = false;
  bool held_ = false;
  bool unterminated_ = false;
  std::string_view held_line_;
};

}  // namespace imgrebuild
