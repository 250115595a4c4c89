// The shared image: every payload byte of the run lands here before "output.bin" is written.
#pragma once

#include <cstdint>

#include "base/large_buffer.h"

namespace imgrebuild {

// Image position p is byte p of `bytes`; position 0 is the first byte of page 0 of sector SC_S.
inline constexpr std::int64_t kImageBytes = 24'000'000;

// "output.bin" holds `outsize` = `imagesize` + 1024 bytes, which must fit the image.
inline constexpr std::int64_t kOutsizeExtra = 1024;
inline constexpr std::int64_t kMinImagesize = -kOutsizeExtra;
inline constexpr std::int64_t kMaxImagesize = kImageBytes - kOutsizeExtra;

struct Image {
  // Left uninitialised: only the prefilled `outsize` bytes and the positions that payloads reach
  // are ever touched, so the rest never takes memory beyond the 2 MiB pages that hold them.
  // Throws std::bad_alloc when the memory cannot be had.
  LargeBuffer bytes{kImageBytes};
};

}  // namespace imgrebuild
