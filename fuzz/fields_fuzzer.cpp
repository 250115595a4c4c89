// Header values, entry lines and the range arithmetic against the reference readings, and the
// promise that an entry which passes the range check writes inside the image only.
//
// Input: bytes 0-3 are SC_S (little-endian), bytes 4-5 pick a packet number; the rest is one
// line as the line reader gives it (cut at the first NUL and after 1999 characters).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "base/image.h"
#include "base/text.h"
#include "dump/placement.h"
#include "entry/entry.h"
#include "job/header.h"
#include "reference.h"

namespace {

// An image of exactly kImageBytes, so that AddressSanitizer sees any write past its end.
std::uint8_t* image() {
  static const auto bytes = std::make_unique<std::uint8_t[]>(imgrebuild::kImageBytes);
  return bytes.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 6) return 0;
  std::uint32_t raw_SC_S;
  std::memcpy(&raw_SC_S, bytes, 4);
  const auto SC_S = static_cast<std::int32_t>(raw_SC_S);
  const unsigned pick = bytes[4] | bytes[5] << 8;
  std::string line(reinterpret_cast<const char*>(bytes) + 6, size - 6);
  line = line.substr(0, line.find('\0')).substr(0, imgrebuild::kMaxLineChars);

  // Every token of the line, split either way, reads as the C library reads it.
  for (char separator : {' ', '_'}) {
    for (const std::string& token : reference::tokens(line, separator)) {
      FUZZ_CHECK(imgrebuild::parse_decimal(token) == reference::decimal(token));
    }
  }
  FUZZ_CHECK(imgrebuild::header_value(line) == reference::header_value(line));

  imgrebuild::Entry e;
  std::memset(&e, 0x5A, sizeof e);  // nothing of an earlier entry may show through
  imgrebuild::read_entry(line, e);
  FUZZ_CHECK(std::string(e.na) == line);
  const reference::Fields f = reference::entry_fields(line);
  const imgrebuild::EntryRange stated = {f.value[0], f.value[1], f.value[2], f.value[3]};
  FUZZ_CHECK(e.range == stated);
  FUZZ_CHECK(e.complete == f.complete);

  const imgrebuild::Range r = imgrebuild::derive_range(e.range, SC_S);
  const reference::Range ref = reference::range_of(f, SC_S);
  FUZZ_CHECK(r.pagecount == ref.pagecount && r.mcomsize == ref.mcomsize);
  FUZZ_CHECK(r.base == ref.base && r.limit == ref.limit);
  FUZZ_CHECK(static_cast<bool>(imgrebuild::range_fits(r)) == reference::fits(ref));
  if (!imgrebuild::range_fits(r)) return 0;

  // Every packet number below mcomsize places its payload between base and limit; the last one
  // reaches furthest, so it is always tried, and so are the first and one the input picks.
  imgrebuild::PacketValues values;
  for (std::uint8_t& b : values.bytes) b = 0xA5;
  for (std::int64_t PN : {std::int64_t{0}, r.mcomsize - 1, std::int64_t{pick} % r.mcomsize}) {
    const std::int64_t first = r.base + PN * imgrebuild::kPayloadBytes;
    FUZZ_CHECK(first >= 0 && first <= r.limit);
    const std::int64_t last = std::min(first + imgrebuild::kPayloadBytes - 1, r.limit);
    FUZZ_CHECK(last < imgrebuild::kImageBytes);
    // Payload lands on first and last, and not on the bytes just around them.
    std::uint8_t* const img = image();
    const std::int64_t before = first - 1, after = last + 1;
    img[first] = img[last] = 0;
    if (before >= 0) img[before] = 0;
    if (after < imgrebuild::kImageBytes) img[after] = 0;
    imgrebuild::place_payload(img, r, static_cast<std::int32_t>(PN), values);
    FUZZ_CHECK(img[first] == 0xA5 && img[last] == 0xA5);
    FUZZ_CHECK(before < 0 || img[before] == 0);
    FUZZ_CHECK(after >= imgrebuild::kImageBytes || img[after] == 0);
  }
  return 0;
}
