#include "cover/files/html_page.h"

#include <cstdarg>

#include "cover/files/coverage_map.h"
#include "cover/files/metrics.h"

namespace imgrebuild::cover {

const char* const kMapCellNames[kMapCellKinds] = {"received from the first pass",
                                                  "received from a later pass",
                                                  "received from an entry of another range",
                                                  "lacked",
                                                  "in conflict",
                                                  "past the image",
                                                  "not covered (163 bytes a cell)"};

void html_colour(int kind, char* out) {
  const Rgb c = map_colour(static_cast<MapCell>(kind));
  (void)std::snprintf(out, 8, "#%02x%02x%02x", c.r, c.g, c.b);
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf formats, checked by the format attribute
void HtmlPage::say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ok_ = ok_ && std::vfprintf(file_, format, args) >= 0;
  va_end(args);
}

void HtmlPage::escaped(const char* text, std::size_t n) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < n && ok_;) {
    const char* entity = s[i] == '&'   ? "&amp;"
                         : s[i] == '<' ? "&lt;"
                         : s[i] == '>' ? "&gt;"
                         : s[i] == '"' ? "&quot;"
                                       : nullptr;
    if (entity != nullptr) {
      put(entity);
      ++i;
      continue;
    }
    const int len = utf8_sequence(s + i, n - i);
    if (len == 0 || (s[i] < 0x20 && s[i] != '\n')) {
      ok_ = std::fputc('?', file_) != EOF;
      ++i;
    } else {
      ok_ = std::fwrite(s + i, 1, static_cast<std::size_t>(len), file_) ==
            static_cast<std::size_t>(len);
      i += static_cast<std::size_t>(len);
    }
  }
}

}  // namespace imgrebuild::cover
