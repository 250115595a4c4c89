// "output.bin": the first `outsize` bytes of the image, no header, no trailer.
#pragma once

#include <cstdint>

#include "base/failure.h"

namespace imgrebuild {

// Creates or empties the file at `path` and writes `outsize` bytes from `bytes` in one write;
// a write that a signal interrupts goes on where it stopped. Ends with kWriteFileOpen when the
// file cannot be opened or is there but not a regular file (a FIFO does not block it),
// kWriteFile when the write or the close fails or falls short (a file that this call created is
// then removed again), kNone otherwise; a failure carries the system's error. SIGINT, SIGTERM,
// SIGHUP and SIGQUIT are held back from the opening to the close and act right after. Allocates
// nothing but the stream that opening the file takes.
Outcome write_output(const char* path, const std::uint8_t* bytes, std::int64_t outsize);

}  // namespace imgrebuild
