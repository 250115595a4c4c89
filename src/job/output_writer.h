// "output.bin": the first `outsize` bytes of the image, no header, no trailer.
#pragma once

#include <cstdint>

#include "base/failure.h"

namespace imgrebuild {

// Creates or empties the file at `path` and writes `outsize` bytes from `bytes` in one write.
// Ends with kWriteFileOpen when the file cannot be opened, kWriteFile when the write or the
// close fails or falls short, kNone otherwise.
Outcome write_output(const char* path, const std::uint8_t* bytes, std::int64_t outsize);

}  // namespace imgrebuild
