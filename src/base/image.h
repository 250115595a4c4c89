// The shared image: every payload byte of the run lands here before "output.bin" is written.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "base/platform.h"

namespace imgrebuild {

// Image position p is byte p of `bytes`; position 0 is the first byte of page 0 of sector SC_S.
inline constexpr std::int64_t kImageBytes = 24'000'000;

// "output.bin" holds `outsize` = `imagesize` + 1024 bytes, which must fit the image.
inline constexpr std::int64_t kOutsizeExtra = 1024;
inline constexpr std::int64_t kMinImagesize = -kOutsizeExtra;
inline constexpr std::int64_t kMaxImagesize = kImageBytes - kOutsizeExtra;

struct ImageRelease {
  void operator()(std::uint8_t* bytes) const noexcept { release_large(bytes, kImageBytes); }
};

// The image's memory; throws std::bad_alloc when it cannot be had.
inline std::uint8_t* allocate_image() {
  void* memory = allocate_large(kImageBytes);
  if (memory == nullptr) throw std::bad_alloc();
  return static_cast<std::uint8_t*>(memory);
}

struct Image {
  // Left uninitialised: only the prefilled `outsize` bytes and the positions that payloads reach
  // are ever touched, so the rest never takes memory beyond the 2 MiB pages that hold them.
  std::unique_ptr<std::uint8_t[], ImageRelease> bytes{allocate_image()};
};

}  // namespace imgrebuild
