// The coverage map's typeface: DejaVu Sans at kFontPixels, the glyphs of the printable ASCII
// characters rasterised once by stb_truetype (tools/mapglyphs) into coverage masks that the
// program holds (map_glyphs.inc), so that the map reads no font file and looks the same on
// every system. Text is blended onto the picture in one colour; a character outside printable
// ASCII is drawn as '?'.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgrebuild::cover {

inline constexpr int kFontPixels = 13;  // the height of a line of text, ascent to descent

// The width in pixels of `text` as draw_text() sets it.
int text_width(const char* text);

// Sets `text` with the top of its line at x, y into RGB rows `stride` bytes apart, in `ink`
// over what is there; a glyph that would cross `max_x` ends the text. The rows y to
// y + kFontPixels - 1 must be there. Allocates nothing.
void draw_text(std::uint8_t* pixels, std::size_t stride, int x, int y, const char* text, int max_x,
               const std::uint8_t (&ink)[3]);

}  // namespace imgrebuild::cover
