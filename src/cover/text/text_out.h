// Buffered text output of imgcover's reports: one buffer, written to its stream in large blocks.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // Writes `text` (a name, or a line that holds names) as a terminal is to show it: as it
  // stands, but each control character written as the four characters \xHH, H an upper-case
  // hex digit: the bytes 0x00 to 0x1F and 0x7F, each byte 0x80 to 0x9F that is not part of
  // well-formed UTF-8, and both bytes of a C1 control in UTF-8 (U+0080 to U+009F). No escape
  // sequence of a name reaches the terminal, and nothing else changes. Writes at most `most`
  // bytes, stopping before the character (or escape) that would pass it; returns how many.
  std::size_t put_shown(std::string_view text, std::size_t most = SIZE_MAX);
  // Writes `text` as one CSV cell: in double quotes, each '"' doubled, and with an apostrophe
  // before it when it begins with '=', '+', '-', '@', a tab or a carriage return, which a
  // spreadsheet would otherwise take for the start of a formula (the apostrophe makes it text),
  // or with an apostrophe itself: the text is the cell without its first apostrophe, if any.
  void put_csv_cell(std::string_view text);

  // Hands the buffer to the stream and flushes it; false when the stream has failed.
  bool flush();

 private:
  std::ostream& out_;
  std::size_t used_ = 0;
  char buffer_[1 << 16];
};

}  // namespace imgrebuild::cover
