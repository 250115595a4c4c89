// Which image positions a packet placed and which ones a surveyed entry covers: two bits per
// position, for the mapfile and for the uncovered parts of the coverage map.
#pragma once

#include <cstdint>
#include <memory>

namespace imgrebuild::cover {

enum class PositionState : char {
  kPlaced = '+',     // a packet's payload was placed there
  kLacked = '-',     // inside a surveyed entry's packets, but no packet was placed there
  kUncovered = '?',  // no surveyed entry covers it
};

class ImageCoverage {
 public:
  // Room for every position of the image, all uncovered; may throw std::bad_alloc. The memory
  // is taken at once but only touched where positions are marked or read.
  ImageCoverage();

  // Marks positions first to first + count - 1, all inside the image.
  void place(std::int64_t first, std::int64_t count);
  void cover(std::int64_t first, std::int64_t count);

  PositionState state(std::int64_t position) const;
  // The first position after `position` (and at most `end`) whose state differs from that of
  // `position`.
  std::int64_t end_of_run(std::int64_t position, std::int64_t end) const;

 private:
  struct FreeWords {
    void operator()(std::uint64_t* words) const;
  };
  // Two bits per position of the image: a packet was placed there, an entry covers it.
  std::unique_ptr<std::uint64_t, FreeWords> words_;
};

}  // namespace imgrebuild::cover
