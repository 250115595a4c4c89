#include "cover/text/text_out.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace imgrebuild::cover {

void TextOut::put(std::string_view text) {
  while (!text.empty()) {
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

namespace {

// The length of the well-formed UTF-8 sequence that starts `text` (1 to 4), or 0 when its first
// byte starts none: a stray continuation byte, an overlong form, a surrogate, a code point past
// U+10FFFF, a sequence cut short.
std::size_t utf8_length(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = at(0);
  if (lead < 0x80) return 1;
  // The sequence's length and the range of its second byte, by its first byte.
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

}  // namespace

void TextOut::put_json_string(std::string_view text) {
  put('"');
  while (!text.empty()) {
    const char c = text.front();
    const auto u = static_cast<unsigned char>(c);
    const std::size_t n = utf8_length(text);
    if (c == '"' || c == '\\') {
      put('\\');
      put(c);
    } else if (u < 0x20) {
      say("\\u%04x", u);
    } else if (n == 0) {
      say("\\ufffd%02X", u);  // a byte that is not UTF-8: U+FFFD and its value in two digits
    } else if (text.substr(0, n) == kReplacement) {
      put("\\ufffd\\ufffd");  // U+FFFD itself, doubled so that no byte value reads into it
    } else {
      put(text.substr(0, n));
    }
    text.remove_prefix(n == 0 ? 1 : n);
  }
  put('"');
}

std::size_t TextOut::put_shown(std::string_view text, std::size_t most) {
  std::size_t written = 0;
  while (!text.empty()) {
    const auto u = static_cast<unsigned char>(text.front());
    const std::size_t n = utf8_length(text);
    const std::size_t taken = n == 0 ? 1 : n;
    // A control character, alone or as the two bytes of a C1 control in UTF-8, each byte as
    // "\xHH".
    const bool c1 = n == 2 && u == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F;
    const bool control = u < 0x20 || u == 0x7F || (n == 0 && u >= 0x80 && u <= 0x9F) || c1;
    const std::size_t width = control ? 4 * taken : taken;
    if (written + width > most) break;
    if (control) {
      for (std::size_t k = 0; k < taken; ++k) say("\\x%02X", static_cast<unsigned char>(text[k]));
    } else {
      put(text.substr(0, taken));
    }
    written += width;
    text.remove_prefix(taken);
  }
  return written;
}

void TextOut::put_csv_cell(std::string_view text) {
  put('"');
  if (!text.empty() && std::string_view("=+-@\t\r'").find(text.front()) != std::string_view::npos) {
    put('\'');
  }
  for (const char c : text) {
    if (c == '"') put('"');
    put(c);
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
