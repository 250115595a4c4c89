/*
 * Collects text in one fixed buffer and passes it to the stream when the buffer is full or flush()
 * is called; formatted and JSON text both go through put().
 */
#include "cover/text_out.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace imgrebuild::cover {

void TextOut::put(std::string_view text) {
  while (!text.empty()) {
    // A full buffer goes out first, so n is at least 1 and the loop always moves on.
    if (used_ == sizeof buffer_) flush();
    const std::size_t n = std::min(text.size(), sizeof buffer_ - used_);
    std::memcpy(buffer_ + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
  }
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf formats, checked by the format attribute
void TextOut::say(const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n <= 0) return;
  put(std::string_view(line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1));
}

void TextOut::put_json_string(std::string_view text) {
  put('"');
  for (const char c : text) {
    // Compared unsigned: where char is signed, a byte from 0x80 up would be negative and pass for
    // a control character.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      put('\\');
      put(c);
    } else if (u < 0x20) {
      say("\\u%04x", u);
    } else {
      put(c);
    }
  }
  put('"');
}

bool TextOut::flush() {
  if (used_ > 0) out_.write(buffer_, static_cast<std::streamsize>(used_));
  used_ = 0;
  out_.flush();
  return static_cast<bool>(out_);
}

}  // namespace imgrebuild::cover
