#include "cover/files/map_font.h"

#include <algorithm>

namespace imgrebuild::cover {
namespace {

struct GlyphShape {
  int advance;        // to the next glyph's origin
  int left, top;      // the mask's corner from the origin, top from the line's top
  int width, height;  // of the mask
  std::size_t mask;   // where its coverage bytes begin in kGlyphMasks
};
#include "cover/files/map_glyphs.inc"

constexpr int kFirst = 32, kLast = 126;
static_assert(sizeof kGlyphShapes / sizeof kGlyphShapes[0] == kLast - kFirst + 1);

const GlyphShape& glyph(char c) {
  const int code = static_cast<unsigned char>(c);
  return kGlyphShapes[(code >= kFirst && code <= kLast ? code : '?') - kFirst];
}

}  // namespace

int text_width(const char* text) {
  int width = 0;
  for (; *text != '\0'; ++text) width += glyph(*text).advance;
  return width;
}

void draw_text(std::uint8_t* pixels, std::size_t stride, int x, int y, const char* text, int max_x,
               const std::uint8_t (&ink)[3]) {
  for (; *text != '\0'; ++text) {
    const GlyphShape& g = glyph(*text);
    if (x + std::max(g.advance, g.left + g.width) > max_x) return;
    const int skip = std::max(0, -(x + g.left));  // columns left of the picture
    for (int r = 0; r < g.height; ++r) {
      const std::uint8_t* coverage = kGlyphMasks + g.mask + std::size_t(r) * g.width;
      std::uint8_t* p =
          pixels + std::size_t(y + g.top + r) * stride + std::size_t(x + g.left + skip) * 3;
      for (int col = skip; col < g.width; ++col, p += 3) {
        const int a = coverage[col];
        for (int k = 0; k < 3; ++k) {
          p[k] = static_cast<std::uint8_t>((ink[k] * a + p[k] * (255 - a) + 127) / 255);
        }
      }
    }
    x += g.advance;
  }
}

}  // namespace imgrebuild::cover
