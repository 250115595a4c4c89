#include "base/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/platform.h"

namespace imgrebuild {
namespace {

// The system copies a file's bytes several times faster into memory whose address agrees with
// the file position modulo a cache line than into memory that is off by 1 to 31 bytes: every
// block is read to such an address (see carry_start()).
constexpr std::size_t kCacheLine = 64;

// A line is whole when its text and line feed fit in kMaxLineChars characters.
std::string_view text_of(const char* start, std::size_t length_before_lf, bool has_lf) {
  std::size_t n = length_before_lf;
  if (has_lf && n > 0 && start[n - 1] == '\r') --n;  // "\r\n" reads as "\n"
  if (n + (has_lf ? 1 : 0) > kMaxLineChars) n = kMaxLineChars;
  if (const void* nul = std::memchr(start, '\0', n)) {
    n = static_cast<std::size_t>(static_cast<const char*>(nul) - start);
  }
  return {start, n};
}

}  // namespace

LineReader::LineReader(std::size_t block_size)
    // Room for a block plus the unread start of a line carried over from the block before, which
    // starts less than a cache line into the buffer.
    : buffer_(new char[block_size + kMaxLineChars + 1 + kCacheLine]),
      capacity_(block_size + kMaxLineChars + 1 + kCacheLine),
      block_size_(block_size) {}

void LineReader::reset(const InputFile& file) {
  reset(nullptr, file.size);
  input_ = file;
}

void LineReader::reset(std::FILE* file, std::int64_t size) {
  file_ = file;
  phase_ = 0;
  sized_ = size > 0;
  left_ = sized_ ? static_cast<std::uint64_t>(size) : 0;
  pos_ = end_ = carry_start(0);
  at_eof_ = failed_ = skipping_rest_ = held_ = unterminated_ = false;
  held_line_ = {};
  error_ = 0;
}

std::size_t LineReader::carry_start(std::size_t carried) const {
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(buffer_.get()) + carried;
  return (phase_ + kCacheLine - end % kCacheLine) % kCacheLine;
}

std::size_t LineReader::read_stream(std::size_t want, bool& ended) {
  std::size_t got;
  for (;;) {
    errno = 0;
    got = std::fread(buffer_.get() + end_, 1, want, file_);
    if (!std::ferror(file_)) break;
    if (errno != EINTR) {
      error_ = errno;
      failed_ = true;
      break;
    }
    // A signal interrupted the read: what came before it counts, and the reading goes on.
    std::clearerr(file_);
    if (got > 0) break;
  }
  ended = std::feof(file_) != 0;
  return got;
}

std::size_t LineReader::read_descriptor(std::size_t want, bool& ended) {
  for (;;) {
    const std::ptrdiff_t got = read_input(input_, buffer_.get() + end_, want);
    if (got >= 0) {
      ended = got == 0 && want > 0;
      return static_cast<std::size_t>(got);
    }
    // A signal that came before anything was read: the read is made again.
    if (errno != EINTR) {
      error_ = errno;
      failed_ = true;
      return 0;
    }
  }
}

bool LineReader::refill() {
  if (at_eof_ || failed_) return false;
  // One block at a time, so that the block size sets where reads end; no more than the file
  // has left, so that the read that takes its last bytes is the last one.
  std::size_t want = std::min(block_size_, capacity_ - end_);
  if (sized_) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, left_));
  bool ended = false;
  const std::size_t got =
      file_ != nullptr ? read_stream(want, ended) : read_descriptor(want, ended);
  end_ += got;
  phase_ = (phase_ + got) % kCacheLine;
  if (sized_) left_ -= std::min<std::uint64_t>(got, left_);
  if (!failed_ && (ended || (sized_ && left_ == 0))) at_eof_ = true;
  return got > 0 && !failed_;
}

LineStatus LineReader::last_line(std::string_view& line) {
  if (pos_ == end_) return LineStatus::kEnd;
  unterminated_ = true;
  const bool hold = hold_unterminated_ &&
                    (file_ != nullptr ? writers_of(file_) : writers_of(input_)) != Writers::kNo;
  held_ = hold;
  if (hold) {
    held_line_ = std::string_view(buffer_.get() + pos_, end_ - pos_);
  } else {
    line = text_of(buffer_.get() + pos_, end_ - pos_, false);
  }
  pos_ = end_;
  return hold ? LineStatus::kEnd : LineStatus::kLine;
}

LineStatus LineReader::next(std::string_view& line) {
  char* const buf = buffer_.get();
  // Drop the rest of a line that was cut: everything up to and including its line feed.
  while (skipping_rest_) {
    if (const void* lf = std::memchr(buf + pos_, '\n', end_ - pos_)) {
      pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - buf) + 1;
      skipping_rest_ = false;
    } else {
      pos_ = end_ = carry_start(0);
      // A read that fails may still have delivered bytes: look through them before ending.
      if (!refill() && end_ == pos_) return failed_ ? LineStatus::kError : LineStatus::kEnd;
    }
  }
  std::size_t scanned = pos_;  // bytes before this offset hold no line feed
  for (;;) {
    if (const void* lf = std::memchr(buf + scanned, '\n', end_ - scanned)) {
      const auto at = static_cast<std::size_t>(static_cast<const char*>(lf) - buf);
      line = text_of(buf + pos_, at - pos_, true);
      pos_ = at + 1;
      return LineStatus::kLine;
    }
    scanned = end_;
    if (end_ - pos_ > kMaxLineChars) {
      // Cut: the first kMaxLineChars characters form the line; the caller reads them before the
      // next call, which drops the rest.
      line = text_of(buf + pos_, kMaxLineChars, false);
      pos_ = end_;
      skipping_rest_ = true;
      return LineStatus::kLine;
    }
    if (failed_) return LineStatus::kError;
    if (at_eof_) return last_line(line);
    // Keep the unfinished line and read the next block behind it.
    const std::size_t carried = end_ - pos_;
    const std::size_t start = carry_start(carried);
    std::memmove(buf + start, buf + pos_, carried);
    scanned = scanned - pos_ + start;
    pos_ = start;
    end_ = start + carried;
    refill();
  }
}

}  // namespace imgrebuild
