// The account of the image's bytes against a plain model kept byte by byte: states, values,
// conflicts, who placed first, the runs of one state that end_of_run() finds word by word, the
// counts, and a reset that forgets everything.
#include "cover/survey/image_account.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace imgrebuild::cover {
namespace {

constexpr std::int64_t kEnd = 200'003;  // ends inside a word

struct Model {
  std::vector<char> placed = std::vector<char>(kEnd, 0), covered = std::vector<char>(kEnd, 0),
                    conflict = std::vector<char>(kEnd, 0);
  std::vector<std::uint8_t> value = std::vector<std::uint8_t>(kEnd, 0),
                            first_value = std::vector<std::uint8_t>(kEnd, 0);
  std::vector<std::int32_t> first_entry = std::vector<std::int32_t>(kEnd, -1);
  ByteState state(std::int64_t p) const {
    if (placed[p] != 0) return conflict[p] != 0 ? ByteState::kConflict : ByteState::kReceived;
    return covered[p] != 0 ? ByteState::kLacked : ByteState::kUncovered;
  }
};

void mark_randomly(ImageAccount& account, Model& model, std::mt19937& random) {
  auto cover = [&](std::int64_t first, std::int64_t count) {
    account.cover(first, count);
    for (std::int64_t p = first; p < first + count; ++p) model.covered[p] = 1;
  };
  auto place = [&](std::int64_t first, std::int64_t count, std::uint8_t seed, std::int32_t entry) {
    std::uint8_t bytes[163];
    for (int i = 0; i < 163; ++i) bytes[i] = static_cast<std::uint8_t>(seed + (i % 7 == 0 ? i : 0));
    account.place(first, count, bytes, {entry, entry % 5, entry % 2 == 0, false});
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t p = first + i;
      if (model.placed[p] != 0 && model.value[p] != bytes[i]) model.conflict[p] = 1;
      if (model.placed[p] == 0) {
        model.first_entry[p] = entry;
        model.first_value[p] = bytes[i];
      }
      model.placed[p] = 1;
      model.value[p] = bytes[i];
    }
  };
  // At and across word edges, a run of one position, whole packets.
  cover(0, 1);
  cover(62, 3);
  place(63, 1, 9, 0);
  cover(640, 64 * 5);
  place(641, 163, 1, 1);
  place(641, 163, 1, 2);     // the same bytes again: no conflict
  place(700, 100, 2, 3);     // partly over them with other values
  place(kEnd - 2, 1, 3, 4);  // a change in the last word
  for (int i = 0; i < 600; ++i) {
    const std::int64_t first = 3000 + std::int64_t(random() % (kEnd - 3500));
    const std::int64_t count = 1 + std::int64_t(random() % 163);
    if (i % 3 == 0) {
      cover(first, count);
    } else {
      place(first, count, static_cast<std::uint8_t>(random() % 3), 5 + i % 40);
    }
  }
}

void expect_as_model(const ImageAccount& account, const Model& model) {
  int runs = 0;
  for (std::int64_t p = 0; p < kEnd; ++runs) {
    const std::int64_t end = account.end_of_run(p, kEnd);
    ASSERT_GT(end, p);
    ASSERT_LE(end, kEnd);
    for (std::int64_t q = p; q < end; ++q) {
      ASSERT_EQ(account.state(q), model.state(q)) << q;
      ASSERT_EQ(model.state(q), model.state(p)) << q << " in the run from " << p;
      if (model.placed[q] != 0) {
        ASSERT_EQ(account.value(q), model.value[q]) << q;
        ASSERT_EQ(account.first_value(q), model.first_value[q]) << q;
      }
    }
    if (end < kEnd) {
      ASSERT_NE(model.state(end), model.state(p)) << "the run from " << p;
    }
    p = end;
  }
  EXPECT_GT(runs, 500);
  // Whether a span holds a state, over spans of one position to a few words, at word edges too.
  std::mt19937 spans(3);
  for (int k = 0; k < 4000; ++k) {
    const std::int64_t first = k < 64 ? 640 + k : std::int64_t(spans() % (kEnd - 300));
    const std::int64_t end = first + 1 + std::int64_t(spans() % (k % 2 == 0 ? 163 : 300));
    bool held[kByteStates] = {};
    for (std::int64_t q = first; q < end; ++q) held[static_cast<int>(model.state(q))] = true;
    unsigned states = 0;
    for (int s = 0; s < kByteStates; ++s) {
      ASSERT_EQ(account.any(static_cast<ByteState>(s), first, end), held[s])
          << "state " << s << " in " << first << " to " << end;
      if (held[s]) states |= ImageAccount::bit_of(static_cast<ByteState>(s));
    }
    ASSERT_EQ(account.states_in(first, end), states) << first << " to " << end;
  }
  // First values over spans, and whether placing a span's values now would agree: with the
  // model's own values (first or last) and with one byte changed.
  for (int k = 0; k < 4000; ++k) {
    const std::int64_t first = std::int64_t(spans() % (kEnd - 200));
    const std::int64_t count = 1 + std::int64_t(spans() % 163);
    std::uint8_t bytes[163];
    const std::vector<std::uint8_t>& source = k % 2 == 0 ? model.first_value : model.value;
    std::copy(source.begin() + first, source.begin() + first + count, bytes);
    if (k % 3 == 0) bytes[spans() % count] ^= 0x40;
    bool all_placed = true, firsts = true, agrees = true;
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t q = first + i;
      all_placed &= model.placed[q] != 0;
      firsts &= model.placed[q] != 0 && model.first_value[q] == bytes[i];
      agrees &= model.placed[q] == 0 || (model.conflict[q] == 0 && model.value[q] == bytes[i]);
    }
    ASSERT_EQ(account.first_values_are(first, count, bytes), firsts) << first << " " << count;
    ASSERT_EQ(account.placing_agrees(first, count, bytes), agrees) << first << " " << count;
    if (all_placed) {
      std::uint8_t out[163];
      account.copy_first_values(first, count, out);
      ASSERT_TRUE(std::equal(out, out + count, model.first_value.begin() + first));
    }
  }
  EXPECT_FALSE(account.any(ByteState::kUncovered, 5000, 5000));  // an empty span
  EXPECT_EQ(account.states_in(5000, 5000), 0u);
  // Counts, the image ending inside a word.
  const std::int64_t imagesize = kEnd - 1000;
  ByteCounts expected;
  for (std::int64_t p = 0; p < imagesize; ++p) ++expected.of[static_cast<int>(model.state(p))];
  for (std::int64_t p = imagesize; p < kEnd; ++p)
    expected.past_image_covered += model.covered[p] | model.placed[p];
  const ByteCounts counts = account.count(imagesize);
  for (int s = 0; s < kByteStates; ++s) EXPECT_EQ(counts.of[s], expected.of[s]) << s;
  EXPECT_EQ(counts.past_image_covered, expected.past_image_covered);
  // Who placed first, through the sorted first placements over a span.
  std::int64_t n = 0;
  const FirstPlacement* f = account.first_placements(0, kEnd, n);
  std::vector<std::int32_t> first(kEnd, -1);
  for (std::int64_t k = 0; k < n; ++k) {
    if (k > 0) {
      ASSERT_LE(f[k - 1].end(), f[k].first);
    }
    for (std::int64_t p = f[k].first; p < f[k].end(); ++p) first[p] = f[k].supplier.entry;
  }
  EXPECT_EQ(first, model.first_entry);
  const FirstPlacement* some = account.first_placements(700, 701, n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(some->supplier.entry, 1);
  EXPECT_TRUE(account.any(ByteState::kConflict, 700, 804));
  EXPECT_FALSE(account.any(ByteState::kConflict, 641, 700));
}

TEST(ImageAccount, FollowsAModelByteByByte) {
  ImageAccount account;
  std::mt19937 random(7);
  Model model;
  mark_randomly(account, model, random);
  account.finish_placing();
  expect_as_model(account, model);
  EXPECT_EQ(account.end_of_run(641, 700), 700);  // a run is cut at `end`
  EXPECT_EQ(account.end_of_run(kEnd - 1, kEnd), kEnd);

  // Reset, then a different set of marks: nothing of the first carries over.
  account.reset();
  EXPECT_EQ(account.state(641), ByteState::kUncovered);
  std::mt19937 other(8);
  Model fresh;
  mark_randomly(account, fresh, other);
  account.finish_placing();
  expect_as_model(account, fresh);
}

}  // namespace
}  // namespace imgrebuild::cover

namespace imgrebuild::cover {
namespace {

// One byte's copies, placed in order at position 1000 (one copy of one byte each), then settled.
struct Copies {
  std::vector<std::uint8_t> values;
  bool keep;
  ByteState state;
  std::uint8_t value;  // what stands
  std::int32_t copies;
};

TEST(ImageAccount, CopiesSettleByAStrictMajority) {
  const Copies cases[] = {
      {{7, 7, 9}, false, ByteState::kReceived, 7, 3},
      {{9, 7, 7}, false, ByteState::kReceived, 7, 3},
      {{7, 9}, false, ByteState::kConflict, 9, 2},  // a tie: the last copy stands
      {{7, 9, 7, 9}, false, ByteState::kConflict, 9, 4},
      {{7, 8, 9}, false, ByteState::kConflict, 9, 3},                    // no majority
      {{7, 7, 9}, true, ByteState::kConflict, 9, 3},                     // every dispute kept
      {{1, 2, 3, 4, 5, 5, 5, 5, 5}, false, ByteState::kConflict, 5, 9},  // a fifth value: kept out
      {{1, 1, 1, 1, 2, 3, 4, 5, 5}, false, ByteState::kConflict, 5, 9},  // but counted against
      {{4, 4, 4}, false, ByteState::kReceived, 4, 3},
  };
  ImageAccount account;
  for (const Copies& c : cases) {
    account.reset();
    for (std::size_t k = 0; k < c.values.size(); ++k) {
      account.place(1000, 1, &c.values[k], {static_cast<std::int32_t>(k), 0, k == 0, false});
    }
    account.finish_placing();
    const std::int64_t settled = account.settle(c.keep);
    const std::string what = ::testing::PrintToString(c.values) + (c.keep ? " kept" : "");
    EXPECT_EQ(account.state(1000), c.state) << what;
    EXPECT_EQ(account.value(1000), c.value) << what;
    EXPECT_EQ(account.copies(1000), c.copies) << what;
    const bool disagree = std::any_of(c.values.begin(), c.values.end(),
                                      [&](std::uint8_t v) { return v != c.values[0]; });
    EXPECT_EQ(settled, disagree && c.state == ByteState::kReceived ? 1 : 0) << what;
    EXPECT_EQ(account.settled(1000), settled == 1) << what;
    EXPECT_EQ(account.count(2000).settled, settled) << what;
  }
}

TEST(ImageAccount, APlacementThatIsNoCopyOrARepeatAddsNoWeight) {
  ImageAccount account;
  const std::uint8_t seven = 7, nine = 9;
  const auto place = [&](const std::uint8_t& v, bool copy, bool repeat) {
    Supplier s{0, 0, true, false};
    s.copy = copy;
    s.repeat = repeat;
    account.place(50, 1, &v, s);
  };
  place(seven, true, false);
  place(seven, false, false);  // the same file again
  place(seven, true, true);    // its repeat, the same value
  EXPECT_EQ(account.copies(50), 1);
  place(nine, true, false);
  place(nine, true, true);  // a repeat that agrees with the value last placed
  account.finish_placing();
  EXPECT_EQ(account.settle(false), 0);
  EXPECT_EQ(account.state(50), ByteState::kConflict);  // 7 once, 9 once
  account.reset();
  place(nine, false, false);  // no copy at all: the next copy alone decides
  place(seven, true, false);
  account.finish_placing();
  EXPECT_EQ(account.settle(false), 1);
  EXPECT_EQ(account.value(50), 7);
}

TEST(ImageAccount, DisputesPastTheTableStayInConflict) {
  // Two packets' worth of copies at every position of a span just past the table's room.
  ImageAccount account;
  const std::int64_t span = (ImageAccount::kMaxDisputes / 163 + 2) * 163;
  const std::int64_t lost = span - ImageAccount::kMaxDisputes;
  std::vector<std::uint8_t> a(163, 1), b(163, 2);
  for (const std::vector<std::uint8_t>* v : {&a, &b, &a}) {
    for (std::int64_t p = 0; p < span; p += 163)
      account.place(p, 163, v->data(), {0, 0, true, false});
  }
  account.finish_placing();
  EXPECT_EQ(account.settle(false), ImageAccount::kMaxDisputes);
  EXPECT_EQ(account.disputes_lost(), lost);
  const ByteCounts c = account.count(span);
  EXPECT_EQ(c[ByteState::kConflict], lost);
  EXPECT_EQ(c.settled, ImageAccount::kMaxDisputes);
  EXPECT_EQ(account.state(span - 1), ByteState::kConflict);
  EXPECT_EQ(account.state(0), ByteState::kReceived);
  // Forgotten by a reset, and the table has room again.
  account.reset();
  for (const std::vector<std::uint8_t>* v : {&a, &b, &a})
    account.place(0, 163, v->data(), {0, 0, true, false});
  account.finish_placing();
  EXPECT_EQ(account.settle(false), 163);
  EXPECT_EQ(account.disputes_lost(), 0);
}

}  // namespace
}  // namespace imgrebuild::cover
