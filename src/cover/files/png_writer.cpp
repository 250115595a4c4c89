#include "cover/files/png_writer.h"

#include <zlib.h>

#include <cstring>

namespace imgrebuild::cover {
namespace {

constexpr int kLevel = 3;
// The signature, the IHDR chunk and the IDAT chunk's length and type; after the compressed
// rows the IDAT's CRC and the IEND chunk.
constexpr std::size_t kHead = 8 + 12 + 13 + 8;
constexpr std::size_t kTail = 4 + 12;
// zlib's state at level 3 with its default window and memory level (about 262 KiB) and the
// alignment of its blocks.
constexpr std::size_t kZlibState = 320 << 10;

// The next free bytes of the memory given, in blocks of 16-byte alignment.
struct Arena {
  Arena(std::uint8_t* memory, std::size_t bytes) : begin(memory), size(bytes) {}
  std::uint8_t* begin;
  std::size_t size;
  std::size_t used = 0;
  void* take(std::size_t bytes) {
    const std::size_t start = (used + 15) / 16 * 16;
    if (start > size || bytes > size - start) return nullptr;
    used = start + bytes;
    return begin + start;
  }
};

voidpf zlib_allocate(voidpf arena, uInt items, uInt size) {
  return static_cast<Arena*>(arena)->take(std::size_t{items} * size);
}
void zlib_free(voidpf /*arena*/, voidpf /*block*/) {}

std::uint8_t* put32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
  return at + 4;
}

// The chunk types, as put32() writes them.
constexpr std::uint32_t kIhdr = 0x49484452, kIdat = 0x49444154, kIend = 0x49454E44;

// A chunk's CRC, over its type and its `length` bytes of data from `type` on, put after them.
std::uint8_t* put_crc(std::uint8_t* type, std::size_t length) {
  const uLong crc = crc32(crc32(0, Z_NULL, 0), type, static_cast<uInt>(length + 4));
  return put32(type + 4 + length, static_cast<std::uint32_t>(crc));
}

std::size_t filtered_bytes(int width, int height) {
  return (std::size_t(width) * 3 + 1) * std::size_t(height);
}

// Row `y` filtered into `row`: the filter's byte, then the row's bytes less those 3 before.
void filter_row(const std::uint8_t* pixels, int width, int y, std::uint8_t* row) {
  const std::size_t n = std::size_t(width) * 3;
  const std::uint8_t* const z = pixels + n * std::size_t(y);
  row[0] = 1;
  for (std::size_t i = 0; i < 3 && i < n; ++i) row[1 + i] = z[i];
  for (std::size_t i = 3; i < n; ++i) row[1 + i] = static_cast<std::uint8_t>(z[i] - z[i - 3]);
}

// Filters and compresses the rows into `out` (room for `room` bytes), a row at a time through
// `row`; returns the bytes written, or 0 when zlib fails.
std::size_t compress_rows(z_stream& stream, const std::uint8_t* pixels, int width, int height,
                          std::uint8_t* row, std::uint8_t* out, std::size_t room) {
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(room);
  bool ok = true;
  for (int y = 0; y < height && ok; ++y) {
    filter_row(pixels, width, y, row);
    stream.next_in = row;
    stream.avail_in = static_cast<uInt>(std::size_t(width) * 3 + 1);
    ok = deflate(&stream, Z_NO_FLUSH) == Z_OK && stream.avail_in == 0;
  }
  ok = ok && deflate(&stream, Z_FINISH) == Z_STREAM_END;
  return ok ? stream.total_out : 0;
}

// The signature and the IHDR chunk at `png`; returns where the IDAT chunk begins.
std::uint8_t* put_header(std::uint8_t* png, int width, int height) {
  static constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  std::memcpy(png, kSignature, 8);
  std::uint8_t* const type = put32(png + 8, 13);
  put32(type, kIhdr);
  put32(type + 4, static_cast<std::uint32_t>(width));
  put32(type + 8, static_cast<std::uint32_t>(height));
  static constexpr std::uint8_t kRgb8[5] = {8, 2, 0, 0, 0};  // depth, colour type, methods
  std::memcpy(type + 12, kRgb8, 5);
  return put_crc(type, 13);
}

}  // namespace

std::size_t png_memory_bytes(int width, int height) {
  return kZlibState + std::size_t(width) * 3 + 1 + 16 + kHead +
         compressBound(static_cast<uLong>(filtered_bytes(width, height))) + kTail;
}

bool write_png(std::FILE* file, const std::uint8_t* pixels, int width, int height,
               std::uint8_t* memory, std::size_t bytes) {
  // zlib's state first, the PNG last: what a picture touches lies together.
  Arena arena(memory, bytes);
  z_stream stream{};
  stream.zalloc = zlib_allocate;
  stream.zfree = zlib_free;
  stream.opaque = &arena;
  if (deflateInit(&stream, kLevel) != Z_OK) return false;
  auto* const row = static_cast<std::uint8_t*>(arena.take(std::size_t(width) * 3 + 1));
  const std::size_t room = compressBound(static_cast<uLong>(filtered_bytes(width, height)));
  auto* const png = static_cast<std::uint8_t*>(arena.take(kHead + room + kTail));
  std::size_t zlen = 0;
  if (row != nullptr && png != nullptr) {
    zlen = compress_rows(stream, pixels, width, height, row, png + kHead, room);
  }
  deflateEnd(&stream);
  if (zlen == 0) return false;
  std::uint8_t* at = put_header(png, width, height);
  put32(at, static_cast<std::uint32_t>(zlen));
  put32(at + 4, kIdat);
  at = put_crc(at + 4, zlen);
  at = put32(at, 0);
  put32(at, kIend);
  at = put_crc(at, 0);
  const auto size = static_cast<std::size_t>(at - png);
  return std::fwrite(png, 1, size, file) == size;
}

}  // namespace imgrebuild::cover
