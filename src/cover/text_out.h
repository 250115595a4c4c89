// Buffered text output of imgcover's reports: one buffer, written to its stream in large blocks.
#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>

namespace imgrebuild::cover {

class TextOut {
 public:
  explicit TextOut(std::ostream& out) : out_(out) {}
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;
  ~TextOut() { flush(); }

  void put(std::string_view text);
  void put(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }
  // Formats as printf() would; a result longer than 4095 characters is cut there (no caller
  // comes close).
  [[gnu::format(printf, 2, 3)]] void say(const char* format, ...);
  // Writes `text` as a JSON string, quotes included, that every JSON parser reads and from which
  // `text` comes back byte for byte: '"', '\\' and control characters escaped; well-formed UTF-8
  // as it stands, but for U+FFFD, which is written twice; each byte that is not part of
  // well-formed UTF-8 as U+FFFD followed by the byte's value in two upper-case hex digits (the
  // byte 0xE9 as the 8 characters `\ufffdE9`). Every U+FFFD is written escaped, in ASCII.
  void put_json_string(std::string_view text);

  // Hands the buffer to the stream and flushes it; false when the stream has failed.
  bool flush();

 private:
  std::ostream& out_;
  std::size_t used_ = 0;
  char buffer_[1 << 16];
};

}  // namespace imgrebuild::cover
