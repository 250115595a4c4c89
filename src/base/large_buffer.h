// A large buffer kept for the whole run, in the system's huge pages where it has them
// (allocate_large()): zero-filled, and only the parts touched take memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "base/platform.h"

namespace imgrebuild {

class LargeBuffer {
 public:
  // Takes `bytes` at once; throws std::bad_alloc when they cannot be had. `huge`: as for
  // allocate_large().
  explicit LargeBuffer(std::size_t bytes, bool huge = true)
      : memory_(static_cast<std::uint8_t*>(allocate_large(bytes, huge))), bytes_(bytes) {
    if (memory_ == nullptr) throw std::bad_alloc();
  }
  ~LargeBuffer() { release_large(memory_, bytes_); }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  std::uint8_t* get() const { return memory_; }
  std::size_t size() const { return bytes_; }

 private:
  std::uint8_t* memory_;
  std::size_t bytes_;
};

}  // namespace imgrebuild
