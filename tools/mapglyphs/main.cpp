// mapglyphs FONT.ttf: writes to standard output the glyphs of the printable ASCII characters
// of a TrueType font, rasterised by stb_truetype at the coverage map's line height, as the C++
// tables that src/cover/files/map_glyphs.inc holds: each glyph's advance, the corner of its mask
// from its origin (top from the line's top), its mask's size and where its mask begins, and the
// masks' coverage bytes, rows of a mask's width. Status 1, with a message, when the font cannot
// be read.
#include <cmath>
#include <cstdio>
#include <vector>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

namespace {
constexpr int kPixels = 13;  // kFontPixels in src/cover/files/map_font.h
constexpr int kFirst = 32, kLast = 126;
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: mapglyphs FONT.ttf\n", stderr);
    return 1;
  }
  std::vector<unsigned char> font;
  if (std::FILE* f = std::fopen(argv[1], "rb")) {
    unsigned char block[1 << 16];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) {
      font.insert(font.end(), block, block + n);
    }
    (void)std::fclose(f);  // read only: nothing is lost
  }
  stbtt_fontinfo info;
  if (font.size() < 12 || stbtt_InitFont(&info, font.data(), 0) == 0) {
    (void)std::fprintf(stderr, "mapglyphs: %s: no TrueType font\n", argv[1]);
    return 1;
  }
  const float scale = stbtt_ScaleForPixelHeight(&info, kPixels);
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
  const int baseline = static_cast<int>(std::lround(static_cast<float>(ascent) * scale));
  std::vector<unsigned char> masks;
  std::printf(
      "// Made by tools/mapglyphs from DejaVu Sans (fonts-dejavu-core) at %d pixels: do "
      "not edit.\n// The DejaVu fonts' licence is in packaging/copyright.\n"
      "constexpr GlyphShape kGlyphShapes[] = {\n",
      kPixels);
  for (int c = kFirst; c <= kLast; ++c) {
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&info, c, &advance, &bearing);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetCodepointBitmapBox(&info, c, scale, scale, &x0, &y0, &x1, &y1);
    const int width = x1 - x0, height = y1 - y0;
    const std::size_t at = masks.size();
    if (width > 0 && height > 0) {
      masks.resize(at + static_cast<std::size_t>(width) * height);
      stbtt_MakeCodepointBitmap(&info, masks.data() + at, width, height, width, scale, scale, c);
    }
    std::printf("    {%d, %d, %d, %d, %d, %zu},  // '%c'\n",
                static_cast<int>(std::lround(static_cast<float>(advance) * scale)), x0,
                baseline + y0, width > 0 ? width : 0, height > 0 ? height : 0, at, c);
  }
  std::printf("};\nconstexpr std::uint8_t kGlyphMasks[] = {");
  for (std::size_t k = 0; k < masks.size(); ++k) {
    std::printf("%s%d,", k % 24 == 0 ? "\n    " : " ", masks[k]);
  }
  std::printf("\n};\n");
  return 0;
}
