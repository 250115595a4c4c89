#include "cover/text/escape.h"

namespace imgrebuild::cover {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Calls `each(character, length)` for each character of `text` in turn: a well-formed UTF-8
// sequence, or else one byte with length 0.
template <typename Each>
void for_each_character(std::string_view text, Each each) {
  while (!text.empty()) {
    const std::size_t n = utf8_length(text);
    each(text.substr(0, n == 0 ? 1 : n), n);
    text.remove_prefix(n == 0 ? 1 : n);
  }
}

}  // namespace

std::size_t utf8_length(std::string_view text) {
  if (text.empty()) return 0;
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

void put_json_string(TextOut& out, std::string_view text) {
  out.put('"');
  for_each_character(text, [&](std::string_view c, std::size_t n) {
    const auto u = static_cast<unsigned char>(c.front());
    if (c.front() == '"' || c.front() == '\\') {
      out.put('\\');
      out.put(c.front());
    } else if (u < 0x20) {
      out.say("\\u%04x", u);
    } else if (n == 0) {
      out.say("\\ufffd%02X", u);  // a byte that is not UTF-8: U+FFFD and its value in two digits
    } else if (c == kReplacement) {
      out.put("\\ufffd\\ufffd");  // U+FFFD itself, doubled so that no byte value reads into it
    } else {
      out.put(c);
    }
  });
  out.put('"');
}

std::size_t put_shown(TextOut& out, std::string_view text, std::size_t most) {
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
      for (std::size_t k = 0; k < taken; ++k) {
        out.say("\\x%02X", static_cast<unsigned char>(text[k]));
      }
    } else {
      out.put(text.substr(0, taken));
    }
    written += width;
    text.remove_prefix(taken);
  }
  return written;
}

void put_csv_cell(TextOut& out, std::string_view text) {
  out.put('"');
  if (!text.empty() && std::string_view("=+-@\t\r'").find(text.front()) != std::string_view::npos) {
    out.put('\'');
  }
  for (const char c : text) {
    if (c == '"') out.put('"');
    out.put(c);
  }
  out.put('"');
}

void put_html(TextOut& out, std::string_view text) {
  for_each_character(text, [&](std::string_view c, std::size_t n) {
    const char first = c.front();
    if (first == '&') {
      out.put("&amp;");
    } else if (first == '<') {
      out.put("&lt;");
    } else if (first == '>') {
      out.put("&gt;");
    } else if (first == '"') {
      out.put("&quot;");
    } else if (n == 0 || (static_cast<unsigned char>(first) < 0x20 && first != '\n')) {
      out.put('?');
    } else {
      out.put(c);
    }
  });
}

void put_metrics_label(TextOut& out, std::string_view text) {
  for_each_character(text, [&](std::string_view c, std::size_t n) {
    if (c.front() == '\\' || c.front() == '"') {
      out.put('\\');
      out.put(c.front());
    } else if (c.front() == '\n') {
      out.put("\\n");
    } else {
      out.put(n == 0 ? std::string_view("?") : c);
    }
  });
}

}  // namespace imgrebuild::cover
