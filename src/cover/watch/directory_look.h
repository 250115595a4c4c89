// How a look at a directory's files is folded into one number, for a watch that has no word of
// the system's when they change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgrebuild {

// FNV-1a over the bytes of `data`, continuing `hash`.
inline std::uint64_t fold(std::uint64_t hash, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 0x100000001b3ULL;
  return hash;
}
inline constexpr std::uint64_t kFoldStart = 0xcbf29ce484222325ULL;

// "." and "..": the times of the directory and of its parent, which change when a file is
// written beside the directory (an output renamed into place) and tell nothing of its files.
inline bool is_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace imgrebuild
