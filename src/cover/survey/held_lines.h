// Under --watch: the packets of dump files' last lines held back while they may still grow,
// whose image bytes that nothing else placed are pending (counted as lacked).
#pragma once

#include <cstdint>

#include "cover/survey/image_account.h"
#include "dump/placement.h"

namespace imgrebuild::cover {

class HeldLines {
 public:
  // Held lines whose bytes are counted; the bytes of further ones are not.
  static constexpr std::int32_t kMaxHeld = 256;

  // A held line's packet places `span`.
  void hold(const PayloadSpan& span) {
    if (held_ < kMaxHeld) spans_[held_++] = span;
  }
  // The image bytes (below `imagesize`) of the held packets that `account` has as lacked; a
  // byte two of them would place is counted once.
  std::int64_t pending_bytes(const ImageAccount& account, std::int64_t imagesize) const;
  void reset() { held_ = 0; }

 private:
  PayloadSpan spans_[kMaxHeld] = {};
  std::int32_t held_ = 0;
};

}  // namespace imgrebuild::cover
