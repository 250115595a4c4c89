// The state of every image position, in two bits: whether a packet placed it, and for a placed
// position whether it is in conflict, for another whether an entry's packets cover it. The
// bits lie in two words per 64 positions (at 2 w and 2 w + 1), in memory that the account
// gives and that is zero-filled at first (every position not covered).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/image.h"
#include "cover/survey/position_bits.h"

namespace imgrebuild::cover {

// What the account says of one image position. The order is that of precedence: a position in
// conflict was placed too, a placed one may be covered too.
enum class ByteState : std::uint8_t {
  kReceived,   // placed by a packet, every placement with the same value
  kConflict,   // placed more than once, with different values
  kLacked,     // covered by an entry's packets, placed by none
  kUncovered,  // covered by no surveyed entry
};
inline constexpr int kByteStates = 4;

// Bytes by state, of positions 0 to imagesize - 1; and the positions past the image that some
// entry covers (shown apart, never judged). `settled`: the received bytes whose copies disagreed
// and a strict majority of them settled. The image's pages (of 256 bytes, the last one as far as
// imagesize) likewise, each by the first state of its bytes in the order in conflict, lacked,
// not covered, received; `pages_settled`, the received pages with a settled byte.
struct ByteCounts {
  std::int64_t of[kByteStates] = {};
  std::int64_t past_image_covered = 0;
  std::int64_t settled = 0;
  std::int64_t pages[kByteStates] = {};
  std::int64_t pages_settled = 0;
  std::int64_t page(ByteState s) const { return pages[static_cast<int>(s)]; }
  std::int64_t operator[](ByteState s) const { return of[static_cast<int>(s)]; }
};

class ByteStates {
 public:
  // The words of every position of the image (kImageBytes).
  static constexpr std::int64_t kWords = (kImageBytes + 63) / 64;
  static constexpr std::size_t kBytes = static_cast<std::size_t>(kWords) * 2 * 8;
  static constexpr unsigned bit_of(ByteState s) { return 1u << static_cast<int>(s); }

  // `words`: kBytes of zero-filled memory, kept by the caller.
  explicit ByteStates(std::uint64_t* words) : words_(words) {}

  // All positions not covered again; clears only the words that were touched.
  void reset();
  // Positions up to `end` - 1 may be marked from now on (what reset() clears).
  void touch(std::int64_t end) { touched_end_ = end > touched_end_ ? end : touched_end_; }
  std::int64_t touched_end() const { return touched_end_; }

  // The placed word and the second word of positions 64 w to 64 w + 63.
  std::uint64_t& placed_word(std::int64_t w) const { return words_[2 * w]; }
  std::uint64_t& second_word(std::int64_t w) const { return words_[2 * w + 1]; }
  bool placed(std::int64_t p) const { return position_bits::bit(placed_word(p >> 6), p); }
  // For a placed position: in conflict.
  bool second(std::int64_t p) const { return position_bits::bit(second_word(p >> 6), p); }

  // Positions first to first + count - 1 (count > 0) are covered by an entry's packets.
  void cover(std::int64_t first, std::int64_t count);
  // Positions first to end - 1 (end > first) are placed and received, whatever covered them.
  void set_placed(std::int64_t first, std::int64_t end) const {
    const position_bits::SpanWords span(first, end);
    for (std::int64_t w = span.w0; w <= span.w1; ++w) {
      placed_word(w) |= span.mask(w);
      second_word(w) &= ~span.mask(w);
    }
  }

  ByteState state(std::int64_t p) const;
  std::int64_t end_of_run(std::int64_t position, std::int64_t end) const;
  bool any(ByteState s, std::int64_t first, std::int64_t end) const;
  unsigned states_in(std::int64_t first, std::int64_t end) const;
  std::int64_t next_lacked_or_conflict(std::int64_t from, std::int64_t end) const;

  // Bytes and pages by state of positions 0 to end - 1 into `c`, and the covered ones from end
  // on; a received page is settled when one of its bits in `settled` is set (null: none is).
  void count(std::int64_t end, const std::uint64_t* settled, ByteCounts& c) const;

 private:
  // The bytes and the pages by state of positions 0 to end - 1 into `c`.
  void count_pages(std::int64_t end, const std::uint64_t* settled, ByteCounts& c) const;

  std::uint64_t* words_;
  std::int64_t touched_end_ = 0;  // no position from here on was marked
};

}  // namespace imgrebuild::cover
