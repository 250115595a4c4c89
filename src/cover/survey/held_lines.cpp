/*
 * Counts the lacked bytes that the held packets would fill, going through each packet's span up to
 * the image's end.
 */
#include "cover/survey/held_lines.h"

#include <algorithm>

namespace imgrebuild::cover {

std::int64_t HeldLines::pending_bytes(const ImageAccount& account, std::int64_t imagesize) const {
  std::int64_t bytes = 0;
  for (std::int32_t k = 0; k < held_; ++k) {
    const PayloadSpan& span = spans_[k];
    const std::int64_t end = std::min<std::int64_t>(span.first + span.count, imagesize);
    for (std::int64_t p = span.first; p < end; ++p) {
      bool seen = false;
      // A byte that an earlier span reaches was looked at there, so overlapping spans count it
      // once.
      for (std::int32_t j = 0; j < k && !seen; ++j) {
        seen = p >= spans_[j].first && p < spans_[j].first + spans_[j].count;
      }
      if (!seen && account.state(p) == ByteState::kLacked) ++bytes;
    }
  }
  return bytes;
}

}  // namespace imgrebuild::cover
