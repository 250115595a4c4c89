// The writer of imgcover's text: a failure sticks, and what comes after it is dropped.
#include "cover/text/text_out.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>

namespace imgrebuild::testing {
namespace {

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
  const std::string path =
      ::testing::TempDir() + "imgcover-read-only-" + std::to_string(std::random_device{}());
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
