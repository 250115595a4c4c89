// One hash for the programs' tables and for telling a change: FNV-1a over bytes, 64 bits. Not
// for an adversary: equal hashes say nothing, different hashes say the bytes differ.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgrebuild {

// The hash of no bytes; every hash starts from it.
inline constexpr std::uint64_t kHashStart = 0xcbf29ce484222325ULL;

// The hash of the `bytes` bytes at `data` after those that gave `hash`.
inline std::uint64_t hash_bytes(std::uint64_t hash, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 0x100000001b3ULL;
  return hash;
}

// The same for a number, taken as its eight bytes, the lowest first, on every system.
inline std::uint64_t hash_number(std::uint64_t hash, std::int64_t value) {
  auto v = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i, v >>= 8) hash = (hash ^ (v & 0xFF)) * 0x100000001b3ULL;
  return hash;
}

}  // namespace imgrebuild
