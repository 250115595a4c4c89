// The text floor: text escaped for the page and the metrics' labels, and the writer whose
// failure sticks.
#include "cover/text/escape.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <sstream>
#include <streambuf>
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

// A stream that fails while `failing` is set and takes every byte otherwise.
class FailingBuffer : public std::streambuf {
 public:
  bool failing = true;
  std::string taken;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (failing) return 0;
    taken.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (failing) return traits_type::eof();
    taken += traits_type::to_char_type(c);
    return c;
  }
};

TEST(TextOut, AFailedWriteSticksAndLaterTextIsDropped) {
  FailingBuffer buffer;
  std::ostream stream(&buffer);
  cover::TextOut out(stream);
  out.put("lost");
  EXPECT_TRUE(out.ok());  // nothing written yet
  EXPECT_FALSE(out.flush());
  EXPECT_FALSE(out.ok());
  // The stream recovers; the writer's output does not go on with a hole in it.
  buffer.failing = false;
  stream.clear();
  out.say("%d more", 2);
  EXPECT_FALSE(out.flush());
  EXPECT_EQ(buffer.taken, "");
}

TEST(TextOut, AFileThatCannotBeWrittenFailsTheFlush) {
  const std::string path = ::testing::TempDir() + "text_out_read_only";
  std::FILE* made = std::fopen(path.c_str(), "wb");
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(std::fclose(made), 0);
  std::FILE* file = std::fopen(path.c_str(), "rb");  // a write to it fails
  ASSERT_NE(file, nullptr);
  {
    cover::TextOut out(file);
    out.put("text");
    EXPECT_FALSE(out.flush());
    out.put("more");
    EXPECT_FALSE(out.flush());
  }
  (void)std::fclose(file);  // which one system fails too, the stream having failed
  (void)std::remove(path.c_str());
}

}  // namespace
}  // namespace imgrebuild::testing
