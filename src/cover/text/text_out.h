// The one buffered writer of imgcover's text: reports, messages and the text files all write
// through it, into one buffer handed to a stream or a file in large blocks. Its error sticks:
// once a write has failed, later text is dropped and flush() says false, so that a writer
// looks once, at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string_view>

namespace imgrebuild::cover {

// A number as printf's "%lld" takes it, for TextOut::say().
constexpr long long ll(std::int64_t v) { return static_cast<long long>(v); }

class TextOut {
 public:
  // Into `out`, which flush() flushes.
  explicit TextOut(std::ostream& out) : stream_(&out) {}
  // Into `file`, which flush() does not flush: its owner flushes and closes it.
  explicit TextOut(std::FILE* file) : file_(file) {}
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;
  ~TextOut() { (void)flush(); }

  void put(std::string_view text);
  void put(char c) {
    if (used_ == sizeof buffer_) (void)flush();
    buffer_[used_++] = c;
  }
  // Formats as printf() would; a result longer than 4095 characters is cut there (no caller
  // comes close).
  [[gnu::format(printf, 2, 3)]] void say(const char* format, ...);

  // Hands the buffer to the stream or the file; false when a write has failed, now or before
  // (errno is then the system's reason of the file's first failure, and is left as it is).
  bool flush();
  // False once a write has failed: a long writer may stop early.
  bool ok() const { return !failed_; }

 private:
  std::ostream* stream_ = nullptr;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  std::size_t used_ = 0;
  char buffer_[1 << 16];
};

}  // namespace imgrebuild::cover
