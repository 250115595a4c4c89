/*
 * Formats packets as lines of hex text in the caller's buffer and, on seeded draws, alters one
 * image byte of a finished line in place, relying on the fixed columns the line was written with.
 */
#include "packets.h"

#include <algorithm>
#include <cstring>

namespace dumpgen {

Hex::Hex() {
  for (int v = 0; v < 256; ++v) {
    text[v][0] = "0123456789ABCDEF"[v >> 4];
    text[v][1] = "0123456789ABCDEF"[v & 15];
    text[v][2] = ' ';
  }
}

// `end` must not exceed data's size, as bytes below it are read unchecked.
char* put_packet(char* p, std::uint64_t k, std::uint64_t base, std::uint64_t end,
                 const std::vector<unsigned char>& data, const Hex& hex, bool crlf) {
  std::copy_n("C0 ", 3, p);
  std::memcpy(p + 3, hex.text[(k >> 16) & 0xFF], 3);
  std::memcpy(p + 6, hex.text[(k >> 8) & 0xFF], 3);
  std::memcpy(p + 9, hex.text[k & 0xFF], 3);
  std::copy_n("00 ", 3, p + 12);
  p += 15;
  const std::uint64_t from = base + k * kPayloadBytes;
  const std::uint64_t avail = from < end ? std::min(end - from, kPayloadBytes) : 0;
  for (std::uint64_t j = 0; j < avail; ++j, p += 3) std::memcpy(p, hex.text[data[from + j]], 3);
  for (std::uint64_t j = avail; j < kPayloadBytes; ++j, p += 3) std::copy_n("FF ", 3, p);
  // The line end overwrites the last byte's blank, so "\n" ends the line at p and "\r\n" one
  // further.
  std::memcpy(p - 1, crlf ? "\r\n" : "\n", crlf ? 2 : 1);
  return p + (crlf ? 1 : 0);
}

void corrupt_packet(char* line, std::uint64_t k, std::uint64_t base, std::uint64_t end, double rate,
                    std::mt19937_64& rng, const Hex& hex) {
  if (rate <= 0.0) return;
  const double draw = unit_draw(rng);
  // Drawn before the test, so the outcome never shifts later packets' draws.
  const std::uint64_t pick = rng(), change = rng();
  const std::uint64_t from = base + k * kPayloadBytes;
  const std::uint64_t avail = from < end ? std::min(end - from, kPayloadBytes) : 0;
  if (draw >= rate || avail == 0) return;
  const std::uint64_t j = pick % avail;
  // Five header fields precede the payload: j = 2 starts at 15 + 6 = 21.
  char* const text = line + 15 + 3 * j;
  unsigned value = 0;
  for (int d = 0; d < 2; ++d) {
    const char c = text[d];
    value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  // The mask is 1 to 255, never 0, so the byte always changes.
  value ^= 1 + static_cast<unsigned>(change % 255);
  std::memcpy(text, hex.text[value & 0xFF], 2);
}

}  // namespace dumpgen
