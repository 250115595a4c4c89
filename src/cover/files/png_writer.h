// The PNG of a picture of 8-bit RGB pixels: one IDAT chunk, each row filtered by "sub" (each
// byte less the same byte of the pixel to its left) and handed to zlib at level 3 as it is
// filtered, so that only the compressed stream is kept beside the picture. Rows of one colour
// pack well with "sub" alone; trying all five filters on every row takes twice as long for a
// file of about the same size. zlib at level 3 took a twentieth of the time that a deflate of
// its own took, for a file a little smaller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace imgrebuild::cover {

// The memory write_png() takes at most for a picture of `width` x `height` pixels: zlib's
// state, a row and the PNG around the compressed rows. Only what the compression writes of it
// is touched.
std::size_t png_memory_bytes(int width, int height);

// Writes the picture (rows of width * 3 bytes, one after the other) as PNG to `file`, taking
// every block zlib asks for from `memory` (`bytes` of it, png_memory_bytes() for the picture).
// Allocates nothing. Returns false when zlib fails or a write does.
bool write_png(std::FILE* file, const std::uint8_t* pixels, int width, int height,
               std::uint8_t* memory, std::size_t bytes);

}  // namespace imgrebuild::cover
