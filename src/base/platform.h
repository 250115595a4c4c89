// The few calls into the operating system that the standard library does not make, one
// function each, with a branch for Windows and one for Linux (and other POSIX systems).
#pragma once

#include <cstddef>

namespace imgrebuild {

// Takes `bytes` of uninitialised memory for one large buffer that is filled right away and
// kept for the whole run. On Linux it is an anonymous mapping aligned to 2 MiB that asks for
// transparent huge pages, so that filling it takes a few page faults instead of thousands;
// elsewhere an ordinary allocation. Returns nullptr when the memory cannot be had.
void* allocate_large(std::size_t bytes);

// Gives back what allocate_large(bytes) returned; `bytes` must be the same. Null is ignored.
void release_large(void* memory, std::size_t bytes) noexcept;

}  // namespace imgrebuild
