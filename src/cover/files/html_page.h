// What the parts of the page (html_report.h, html_script.h) write through: a writer of its text
// with a sticky error, and the names and colours of the map's cells that the legend and the
// script share.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "cover/files/map_model.h"

namespace imgrebuild::cover {

// The states of the map's cells, by MapCell, in the legend and the text of a cell.
extern const char* const kMapCellNames[kMapCellKinds];

// The colour of cells of `kind` (a MapCell) as "#rrggbb" in `out` (8 bytes).
void html_colour(int kind, char* out);

class HtmlPage {
 public:
  explicit HtmlPage(std::FILE* file) : file_(file) {}
  bool ok() const { return ok_; }
  void put(const char* text) { ok_ = ok_ && std::fputs(text, file_) >= 0; }
  [[gnu::format(printf, 2, 3)]] void say(const char* format, ...);
  // `n` bytes of text, escaped for HTML; bytes not of valid UTF-8 as '?'.
  void escaped(const char* text, std::size_t n);
  void escaped(const char* text) { escaped(text, std::strlen(text)); }

 private:
  std::FILE* file_;
  bool ok_ = true;
};

}  // namespace imgrebuild::cover
