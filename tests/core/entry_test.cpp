#include "entry/entry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>

namespace imgrebuild {
namespace {

// Reads `line` into an entry whose every byte was garbage before, so that a field the reading
// forgets to set shows.
Entry entry_of(std::string_view line) {
  Entry e;
  std::memset(&e, 0x5A, sizeof e);
  read_entry(line, e);
  return e;
}

TEST(RangeArithmetic, WorkedExamples) {
  const struct {
    const char* line;
    std::int32_t SC_S;
    EntryRange stated;
    Range range;
  } rows[] = {
      {"dump_3_0_3_9.txt", 3, {3, 0, 3, 9}, {10, 16, 0, 2560}},
      {"dump_4_1000_5_23.txt", 3, {4, 1000, 5, 23}, {48, 76, 518144, 530432}},
      {"dump_5_0_5_1023.txt", 3, {5, 0, 5, 1023}, {1024, 1609, 524288, 786432}},
      {"dump_0_7_0_7.txt", 0, {0, 7, 0, 7}, {1, 2, 1792, 2048}},
      {"dump_0_0_0_162.txt", 0, {0, 0, 0, 162}, {163, 257, 0, 41728}},
      {"dump_0_0_1_248.txt", 0, {0, 0, 1, 248}, {1273, 2000, 0, 325888}},
  };
  for (const auto& row : rows) {
    const Entry e = entry_of(row.line);
    EXPECT_STREQ(e.na, row.line);
    EXPECT_TRUE(e.complete) << row.line;
    EXPECT_EQ(e.range, row.stated) << row.line;
    const Range r = derive_range(e.range, row.SC_S);
    EXPECT_EQ(r.pagecount, row.range.pagecount) << row.line;
    EXPECT_EQ(r.mcomsize, row.range.mcomsize) << row.line;
    EXPECT_EQ(r.base, row.range.base) << row.line;
    EXPECT_EQ(r.limit, row.range.limit) << row.line;
    EXPECT_TRUE(range_fits(r)) << row.line;
  }
}

TEST(EntryLine, NameAndFieldsFromTheLine) {
  const struct {
    const char* line;
    EntryRange stated;
    bool complete;
  } cases[] = {
      {"dump__3_0_3_9.txt", {3, 0, 3, 9}, true},
      {"__dump_3_0_3_9", {3, 0, 3, 9}, true},
      {"dump_3_0_3_9.bin", {3, 0, 3, 9}, true},
      {"dump_3_0_3_9x.txt", {3, 0, 3, 9}, true},
      {"dump_ 3_0_3_9.txt", {3, 0, 3, 9}, true},
      {"sub/dir/dump_3_0_3_9_more_7.txt", {3, 0, 3, 9}, true},
      {"dump_-1_+2_3_4", {-1, 2, 3, 4}, true},
      // A field without a number is 0, never a value of an earlier entry.
      {"my_dump_3_0_3_9.txt", {0, 3, 0, 3}, false},
      {"dump_3_0_3_", {3, 0, 3, 0}, false},
      {"dump_3_0_3_\n", {3, 0, 3, 0}, false},
      {"dump.txt", {0, 0, 0, 0}, false},
      {"", {0, 0, 0, 0}, false},
      {"____", {0, 0, 0, 0}, false},
      {"_3_0_3_9", {0, 3, 9, 0}, false},
      {"dump_3_0_3_2147483648", {3, 0, 3, 0}, false},
  };
  for (const auto& c : cases) {
    const Entry e = entry_of(c.line);
    EXPECT_STREQ(e.na, c.line);
    EXPECT_EQ(e.range, c.stated) << c.line;
    EXPECT_EQ(e.complete, c.complete) << c.line;
  }
}

// The text of four numbers past 32 bits (absolute sectors of a page range), and cut to its room
// with the length written.
TEST(EntryRangeValue, TextOfWideNumbersAndCutToItsRoom) {
  char text[kRangeTextBytes];
  EXPECT_EQ(write_range_text(text, sizeof text, 2147483738, 1023, 2147483739, 0), 28u);
  EXPECT_STREQ(text, "2147483738:1023-2147483739:0");
  char small[6];
  EXPECT_EQ(write_range_text(small, sizeof small, 12, 3, 12, 9), 5u);
  EXPECT_STREQ(small, "12:3-");
}

// A range's text read back as the request lines write it: digits alone, pages below 1024, the
// sectors up to the reader's limit, the end not before the start, nothing around it.
TEST(EntryRangeValue, TextReadBackIntoPages) {
  const struct {
    const char* text;
    std::int64_t max_sector;
    std::int64_t first, last;  // -1: refused
  } rows[] = {
      {"0:0-0:0", INT32_MAX, 0, 0},
      {"3:1023-4:0", INT32_MAX, 3 * 1024 + 1023, 4 * 1024},
      {"007:5-7:05", INT32_MAX, 7 * 1024 + 5, 7 * 1024 + 5},
      {"2147483647:0-2147483647:1023", INT32_MAX, 2147483647LL * 1024, 2147483647LL * 1024 + 1023},
      {"2147483648:0-2147483648:0", INT32_MAX, -1, -1},
      {"2147483648:0-2147483648:0", UINT32_MAX, 2147483648LL * 1024, 2147483648LL * 1024},
      {"1:1024-2:0", INT32_MAX, -1, -1},
      {"2:0-1:1023", INT32_MAX, -1, -1},
      {"1:0", INT32_MAX, -1, -1},
      {"1:0-", INT32_MAX, -1, -1},
      {"+1:0-1:0", INT32_MAX, -1, -1},
      {" 1:0-1:0", INT32_MAX, -1, -1},
      {"1:0-1:0 ", INT32_MAX, -1, -1},
      {"1:0-1:0,", INT32_MAX, -1, -1},
      {"1:2:3-4:5", INT32_MAX, -1, -1},
      {"", INT32_MAX, -1, -1},
  };
  for (const auto& row : rows) {
    const std::optional<AbsolutePages> pages = read_range_text(row.text, row.max_sector);
    if (row.first < 0) {
      EXPECT_FALSE(pages) << row.text;
      continue;
    }
    ASSERT_TRUE(pages) << row.text;
    EXPECT_EQ(pages->first, row.first) << row.text;
    EXPECT_EQ(pages->last, row.last) << row.text;
  }
}

// The range as one value: equal only when all four numbers are, hashed alike then, and written
// as request lines ask for it, negative and extreme numbers included.
TEST(EntryRangeValue, EqualityHashAndText) {
  const struct {
    EntryRange range;
    const char* text;
  } rows[] = {
      {{3, 0, 3, 9}, "3:0-3:9"},
      {{0, 1023, 1, 248}, "0:1023-1:248"},
      {{1, -5, 1, 3}, "1:-5-1:3"},
      {{INT_MIN, INT_MAX, INT_MIN, INT_MAX}, "-2147483648:2147483647--2147483648:2147483647"},
      {{INT_MIN, INT_MIN, INT_MIN, INT_MIN}, "-2147483648:-2147483648--2147483648:-2147483648"},
  };
  for (const auto& row : rows) {
    EXPECT_STREQ(range_text(row.range).c_str(), row.text);
    const EntryRange same = row.range;
    EXPECT_TRUE(same == row.range) << row.text;
    EXPECT_EQ(hash_of(same), hash_of(row.range)) << row.text;
    // Each number on its own tells two ranges apart, in equality and (for these) in the hash.
    for (int field = 0; field < 4; ++field) {
      EntryRange other = row.range;
      std::int32_t* const values[] = {&other.SSC, &other.SP, &other.ESC, &other.EP};
      *values[field] ^= 1;
      EXPECT_TRUE(other != row.range) << row.text << " field " << field;
      EXPECT_NE(hash_of(other), hash_of(row.range)) << row.text << " field " << field;
    }
  }
  // Swapped numbers are another range, and hash apart.
  EXPECT_NE((EntryRange{3, 0, 3, 9}), (EntryRange{0, 3, 9, 3}));
  EXPECT_NE(hash_of({3, 0, 3, 9}), hash_of({0, 3, 9, 3}));
}

TEST(RangeArithmetic, EdgesAndLimits) {
  using R = RangeRefusal;
  EXPECT_EQ(kMaxPages, 1273);
  const struct {
    const char* line;
    std::int32_t SC_S;
    std::int64_t pagecount, mcomsize, base, limit;
    RangeRefusal refusal;
  } cases[] = {
      {"d_3_5_3_4", 3, 0, 1, 1280, 1280, R::kNone},  // one page before the first: no page
      {"d_3_5_3_3", 3, -1, 0, 1280, 1024, R::kEndsBeforeItBegins},   // mcomsize 0
      {"d_3_9_3_0", 3, -8, -11, 2304, 256, R::kEndsBeforeItBegins},  // mcomsize below 0
      {"d_0_0_1_248", 0, 1273, 2000, 0, 325888, R::kNone},           // the most pages an entry has
      {"d_0_0_1_249", 0, 1274, 2001, 0, 326144, R::kTooManyPages},   // one page more
      {"d_4_1024_4_1030", 3, 7, 11, 524288, 526080, R::kNone},
      {"d_5_0_5_6", 3, 7, 11, 524288, 526080, R::kNone},
      {"d_2_0_2_0", 3, 1, 2, -262144, -261888, R::kBeforeSC_S},
      // The last positions of the image: limit 23,999,744 lies inside, one page more does not.
      {"d_0_93748_0_93748", 0, 1, 2, 23999488, 23999744, R::kNone},
      {"d_0_93749_0_93749", 0, 1, 2, 23999744, 24000000, R::kPastTheImage},
      // Before SC_S and past the image too: the first reason in the order of the check counts.
      {"d_-1_0_200_0", 0, 205825, 323259, -262144, 52429056, R::kTooManyPages},
      {"d_-1_0_-1_0", 0, 1, 2, -262144, -261888, R::kBeforeSC_S},
      // 64-bit arithmetic: nothing wraps.
      {"d_-2147483648_0_2147483647_1023", 0, 4398046511104, 6907361391673, -562949953421312,
       562949953421312, R::kTooManyPages},
  };
  for (const auto& c : cases) {
    const Range r = derive_range(entry_of(c.line).range, c.SC_S);
    EXPECT_EQ(r.pagecount, c.pagecount) << c.line;
    EXPECT_EQ(r.mcomsize, c.mcomsize) << c.line;
    EXPECT_EQ(r.base, c.base) << c.line;
    EXPECT_EQ(r.limit, c.limit) << c.line;
    EXPECT_EQ(range_fits(r).refusal, c.refusal) << c.line;
    EXPECT_EQ(static_cast<bool>(range_fits(r)), c.refusal == R::kNone) << c.line;
  }
}

}  // namespace
}  // namespace imgrebuild
