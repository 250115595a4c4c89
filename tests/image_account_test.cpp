// The account of the image's bytes against a plain model kept byte by byte: states, values,
// conflicts, who placed first, the runs of one state that end_of_run() finds word by word, the
// counts, and a reset that forgets everything.
#include "cover/image_account.h"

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
