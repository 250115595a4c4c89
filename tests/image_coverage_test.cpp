// The positions' states that the mapfile and the map's uncovered parts are made of, and the runs
// of one state that end_of_run() finds word by word.
#include "cover/image_coverage.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace imgrebuild::cover {
namespace {

TEST(ImageCoverage, RunsEndWhereTheStateChanges) {
  constexpr std::int64_t kEnd = 200'003;  // ends inside a word
  ImageCoverage coverage;
  // What every position must read: a packet placed there wins over an entry covering it.
  std::vector<char> expected(kEnd, '?');
  auto cover = [&](std::int64_t first, std::int64_t count) {
    coverage.cover(first, count);
    for (std::int64_t p = first; p < first + count; ++p) {
      if (expected[p] == '?') expected[p] = '-';
    }
  };
  auto place = [&](std::int64_t first, std::int64_t count) {
    coverage.place(first, count);
    for (std::int64_t p = first; p < first + count; ++p) expected[p] = '+';
  };
  // At and across word edges, a run of one position, runs of whole words.
  cover(0, 1);
  cover(62, 3);
  place(63, 1);
  cover(640, 64 * 5);
  place(641, 64 * 3);
  place(2000, 64 * 4);
  cover(kEnd - 70, 70);
  place(kEnd - 2, 1);  // a change in the last word
  // And far into the image, overlapping.
  std::mt19937 random(7);
  for (int i = 0; i < 400; ++i) {
    const std::int64_t first = 3000 + std::int64_t(random() % (kEnd - 3500));
    const std::int64_t count = 1 + std::int64_t(random() % 400);
    if (i % 3 == 0) {
      place(first, count);
    } else {
      cover(first, count);
    }
  }

  int runs = 0;
  for (std::int64_t p = 0; p < kEnd; ++runs) {
    const std::int64_t end = coverage.end_of_run(p, kEnd);
    ASSERT_GT(end, p);
    ASSERT_LE(end, kEnd);
    for (std::int64_t q = p; q < end; ++q) {
      ASSERT_EQ(static_cast<char>(coverage.state(q)), expected[q]) << q;
      ASSERT_EQ(expected[q], expected[p]) << q << " in the run from " << p;
    }
    if (end < kEnd) {
      ASSERT_NE(expected[end], expected[p]) << "the run from " << p << " ends early";
    }
    p = end;
  }
  EXPECT_GT(runs, 500);  // the marks above make several hundred
  // A run is cut at `end`.
  EXPECT_EQ(coverage.end_of_run(641, 700), 700);
  EXPECT_EQ(coverage.end_of_run(kEnd - 1, kEnd), kEnd);
}

}  // namespace
}  // namespace imgrebuild::cover
