// Names where they land: shown on a terminal and in messages with no control character of their
// own, and in CSV cells that no spreadsheet takes for a formula.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

#include "cover/text/text_out.h"

namespace imgrebuild::testing {
namespace {

using namespace std::string_literals;

template <typename Put>
std::string written(Put&& put) {
  std::ostringstream s;
  {
    cover::TextOut out(s);
    put(out);
  }
  return s.str();
}

TEST(ShownName, ControlCharactersEscapedAndEverythingElseAsItStands) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"dump_0_0_0_63.txt", "dump_0_0_0_63.txt"},
      {"a\x1b[2Jb", "a\\x1B[2Jb"},                           // an escape sequence
      {"\ttab\rcr\nlf\x7f", "\\x09tab\\x0Dcr\\x0Alf\\x7F"},  // the C0 controls and DEL
      {"\xc2\x9b"
       "2J",
       "\\xC2\\x9B2J"},  // a C1 control, in UTF-8
      {"\x9b"
       "2J",
       "\\x9B2J"},  // a C1 control as a byte alone
      {"caf\xc3\xa9 \xe2\x82\xac \xc2\xa0", "caf\xc3\xa9 \xe2\x82\xac \xc2\xa0"},  // UTF-8
      {"latin\xe9 \xff", "latin\xe9 \xff"},  // bytes that are not UTF-8 but no control
      {"back\\slash \"q\"", "back\\slash \"q\""},
      {"\x01"s + "\0"s + "z", "\\x01\\x00z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written([&](cover::TextOut& out) { out.put_shown(c.name); }), c.shown) << c.name;
  }
}

TEST(ShownName, CutToAWidthNeverInsideAnEscapeOrACharacter) {
  const struct {
    std::string name;
    std::size_t most;
    std::string shown;
  } cases[] = {
      {"abcdef", 4, "abcd"},
      {"ab\x1b[2J", 5, "ab"},       // the escape, 4 wide, does not fit in 3
      {"ab\x1b[2J", 6, "ab\\x1B"},  // it does in 4
      {"\xc2\x9b"
       "x",
       7, ""},                    // both bytes of a C1 control, or neither
      {"caf\xc3\xa9", 4, "caf"},  // nor half a UTF-8 character
      {"caf\xc3\xa9", 5, "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    std::size_t count = 0;
    EXPECT_EQ(written([&](cover::TextOut& out) { count = out.put_shown(c.name, c.most); }), c.shown)
        << c.name;
    EXPECT_EQ(count, c.shown.size()) << c.name;
  }
}

TEST(CsvCell, QuotedAndNeverTheStartOfAFormula) {
  const struct {
    std::string text, cell;
  } cases[] = {
      {"dump_0_0_0_63.txt", "\"dump_0_0_0_63.txt\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "\"'+1\""},
      {"-1+2", "\"'-1+2\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\t=1", "\"'\t=1\""},
      {"\r=1", "\"'\r=1\""},
      {"a=1", "\"a=1\""},           // only the first character counts
      {"'quoted", "\"''quoted\""},  // so that dropping the first apostrophe gives it back
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written([&](cover::TextOut& out) { out.put_csv_cell(c.text); }), c.cell) << c.text;
  }
}

}  // namespace
}  // namespace imgrebuild::testing
