// Entry lines: a dump file's name, which also states the stretch of memory its packets carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/image.h"
#include "base/line_reader.h"
#include "entry/entry_range.h"

namespace imgrebuild {

// Memory units: a page is 256 bytes, a sector 1024 pages.
inline constexpr std::int64_t kPageBytes = 256;
inline constexpr std::int64_t kSectorPages = 1024;
// The pages of the largest image, the last one begun (or not: one past it).
inline constexpr std::int64_t kImagePages = kImageBytes / kPageBytes + 1;
// The pages that `bytes` bytes from the start of a page take, the last one begun.
constexpr std::int64_t pages_for(std::int64_t bytes) {
  return (bytes + kPageBytes - 1) / kPageBytes;
}
// Payload bytes per packet.
inline constexpr std::int64_t kPayloadBytes = 163;
// An entry has at most this many packets,
inline constexpr std::int64_t kMaxPackets = 2000;
// and so a stretch at most this many pages (1273): pages * 256 / 163 + 1 <= 2000.
inline constexpr std::int64_t kMaxPages = (kMaxPackets * kPayloadBytes - 1) / kPageBytes;

// The entry line "PREFIX_SSC_SP_ESC_EP[rest]", split at runs of '_' (leading ones skipped):
// the first token is the prefix, tokens 2 to 5 are read as decimal numbers.
struct Entry {
  char na[kMaxLineChars + 1];  // the whole line: the dump file's name, NUL-terminated
  EntryRange range;            // a field whose token is missing or holds no number is 0
  bool complete;               // all four fields hold a number
};

// Fills `entry` from one line of the job file, as the line reader gives it (at most
// kMaxLineChars characters, which `na` has room for); nothing of an earlier entry carries over.
void read_entry(std::string_view line, Entry& entry);
// Only the name of that: `entry.na`, the rest left as it is.
void read_entry_name(std::string_view line, Entry& entry);

// Values derived from the range, in 64 bits so that no input overflows them.
struct Range {
  std::int64_t pagecount;  // pages from SP of SSC to EP of ESC, both included
  std::int64_t mcomsize;   // packets: pagecount * 256 / 163 + 1, truncated toward zero
  std::int64_t base;       // image position of the first byte of the first page
  std::int64_t limit;      // base + pagecount * 256: the position just past the last page
};

Range derive_range(const EntryRange& range, std::int32_t SC_S);

// Why a range is refused, in the order in which range_fits() looks.
enum class RangeRefusal {
  kNone,
  kEndsBeforeItBegins,  // mcomsize < 1: it ends before it begins
  kTooManyPages,        // mcomsize > kMaxPackets: more than kMaxPages pages
  kBeforeSC_S,          // base < 0: it begins before sector SC_S
  kPastTheImage,        // limit >= kImageBytes: it ends past the largest image
};

// The check of a range: true when it fits, else `refusal` says why not.
struct [[nodiscard]] RangeFit {
  RangeRefusal refusal;
  explicit operator bool() const { return refusal == RangeRefusal::kNone; }
};

// Fits when the entry can be run: 1 <= mcomsize <= 2000, and every position its packets may
// write, base to limit inclusive, lies inside the image; else the first of those that fails.
RangeFit range_fits(const Range& range);

}  // namespace imgrebuild
