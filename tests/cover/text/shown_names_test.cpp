// Names where they land: shown on a terminal and in messages with no control character of their
// own, in CSV cells that no spreadsheet takes for a formula, in the page and in the metrics'
// labels as their formats escape them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

#include "cover/text/escape.h"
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
    EXPECT_EQ(written([&](cover::TextOut& out) { put_shown(out, c.name); }), c.shown) << c.name;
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
    EXPECT_EQ(written([&](cover::TextOut& out) { count = put_shown(out, c.name, c.most); }),
              c.shown)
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
    EXPECT_EQ(written([&](cover::TextOut& out) { put_csv_cell(out, c.text); }), c.cell) << c.text;
  }
}

TEST(PageText, EntitiesAndNoControlOrBrokenUtf8) {
  const struct {
    std::string text, html;
  } cases[] = {
      {"<b>&\"x\"</b>", "&lt;b&gt;&amp;&quot;x&quot;&lt;/b&gt;"},
      {"line\nnext", "line\nnext"},                              // a line feed stays
      {"a\tb\rc\x1b[2J"s + "\0"s, "a?b?c?[2J?"},                 // other controls go
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 as it stands
      {"\xe9t\xc3", "?t?"},                                      // bytes that are not
      {"\xed\xa0\x80", "???"},                                   // a surrogate
      {"'single'", "'single'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written([&](cover::TextOut& out) { put_html(out, c.text); }), c.html) << c.text;
  }
}

TEST(MetricsLabel, BackslashQuoteAndLineFeedEscapedBrokenUtf8Replaced) {
  const struct {
    std::string text, label;
  } cases[] = {
      {"jobs/a", "jobs/a"},
      {"C:\\jobs\\\"a\"", "C:\\\\jobs\\\\\\\"a\\\""},
      {"two\nlines", "two\\nlines"},
      {"tab\there", "tab\there"},  // the format takes it
      {"st\xc3\xa4tion \xf0\x9f\x93\xa1", "st\xc3\xa4tion \xf0\x9f\x93\xa1"},
      {"\xff\xc3", "??"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written([&](cover::TextOut& out) { put_metrics_label(out, c.text); }), c.label)
        << c.text;
  }
}

}  // namespace
}  // namespace imgrebuild::testing
