// The job's units and limits, as imgrebuild reads them, and the packet lines as the sender
// writes them, lost and corrupted by seeded draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "base/image.h"
#include "dump/packet_line.h"
#include "entry/entry.h"

namespace dumpgen {

constexpr std::uint64_t kPageBytes = imgrebuild::kPageBytes;
constexpr std::uint64_t kSectorPages = imgrebuild::kSectorPages;
constexpr std::uint64_t kPayloadBytes = imgrebuild::kPayloadBytes;
constexpr std::uint64_t kMaxStretchPages = imgrebuild::kMaxPages;  // the pages of one entry
constexpr std::uint64_t kMaxInputBytes = imgrebuild::kMaxImagesize;
constexpr std::uint64_t kMaxPasses = 999;
constexpr std::size_t kLineChars = imgrebuild::kSenderLineChars + 1;  // and its '\n'
// The seed of the corrupting draws is the loss's seed XOR this.
constexpr std::uint64_t kCorruptingSeed = 0x9E3779B97F4A7C15u;

// A draw from [0, 1), the same on every platform: 53 bits of one value of `rng`.
inline double unit_draw(std::mt19937_64& rng) {
  return static_cast<double>(rng() >> 11) * 0x1.0p-53;
}

// The hex text of every byte value, each followed by a blank.
struct Hex {
  char text[256][3];
  Hex();
};

// Writes at `p` the line of packet `k` of the stretch whose first byte is image position `base`,
// as the sender does: its payload taken from `data` below `end`, 0xFF from there on. Returns
// the end of the line.
char* put_packet(char* p, std::uint64_t k, std::uint64_t base, std::uint64_t end,
                 const std::vector<unsigned char>& data, const Hex& hex, bool crlf);

// --corrupt: with probability `rate` changes one image byte of the packet line at `line` (as
// put_packet() wrote packet k) to another value. Its own draws, so that the loss is as without.
void corrupt_packet(char* line, std::uint64_t k, std::uint64_t base, std::uint64_t end, double rate,
                    std::mt19937_64& rng, const Hex& hex);

}  // namespace dumpgen
