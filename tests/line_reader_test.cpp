/*
 * Checks how a stream of bytes is split into lines, whatever block size the reader fetches them
 * in. A helper puts the bytes in a temporary file, reads it to the end and returns the lines for
 * comparison with a table. A line keeps at most 1999 characters, loses one carriage return before
 * its line feed, and ends its text at a nul. A last test covers a stream that opens but cannot be
 * read.
 */
#include "base/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace imgrebuild {
namespace {

// Reads every line of `bytes` through a reader with the given block size.
std::vector<std::string> lines_of(const std::string& bytes, std::size_t block_size) {
  std::FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  LineReader reader(block_size);
  reader.reset(file);
  std::vector<std::string> lines;
  // The view is copied into a string for each line, so the result does not depend on the reader's
  // memory after the next call.
  std::string_view line;
  LineStatus status;
  while ((status = reader.next(line)) == LineStatus::kLine) lines.emplace_back(line);
  // The loop stops on an error as well, so the status must be checked; asking again must still
  // give the end.
  EXPECT_EQ(status, LineStatus::kEnd);
  EXPECT_EQ(reader.next(line), LineStatus::kEnd);
  std::fclose(file);
  return lines;
}

struct Case {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

// The strings with a nul are built with an explicit length, 8 and 5 bytes, because a plain literal
// would stop at the nul.
TEST(LineReader, SplitsCutsAndCleansLines) {
  const std::string x1998(1998, 'x');
  const std::string x1999(1999, 'x');
  const std::string x5000(5000, 'x');
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"line feeds", "a\nbb\n\n", {"a", "bb", ""}},
      {"last line without line feed", "a\nbb", {"a", "bb"}},
      {"crlf reads as lf", "a\r\nb\r\n", {"a", "b"}},
      {"only the carriage return before the line feed goes", "a\r\r\nb\rc\n", {"a\r", "b\rc"}},
      {"carriage return at the end of the file stays", "a\r", {"a\r"}},
      {"1998 characters and a line feed are whole", x1998 + "\nz\n", {x1998, "z"}},
      {"1998 characters, cr and lf are whole", x1998 + "\r\nz\n", {x1998, "z"}},
      {"1999 characters and a line feed: the line feed goes", x1999 + "\nz\n", {x1999, "z"}},
      {"1999 characters without a line feed are whole", x1999, {x1999}},
      {"the rest of a cut line is dropped", x1999 + "REST\nz\n", {x1999, "z"}},
      {"a cut line far longer than a block", x5000 + "\nz", {x1999, "z"}},
      {"a cut last line", x5000, {x1999}},
      {"a nul ends the line's text", std::string("ab\0cd\nz\n", 8), {"ab", "z"}},
      {"a nul first", std::string("\0abc\n", 5), {""}},
  };
  for (const Case& c : cases) {
    // Tiny blocks put line ends, carriage returns and cuts across block boundaries.
    for (std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 16}) {
      EXPECT_EQ(lines_of(c.bytes, block), c.lines) << c.what << ", block " << block;
    }
  }
}

TEST(LineReader, DirectoryIsAReadError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows opens no directory as a stream";
#endif
  // Opening a directory for reading succeeds here and only the read fails, which must not pass for
  // an empty file.
  std::FILE* dir = std::fopen(std::filesystem::temp_directory_path().string().c_str(), "rb");
  ASSERT_NE(dir, nullptr);
  LineReader reader;
  reader.reset(dir);
  std::string_view line;
  EXPECT_EQ(reader.next(line), LineStatus::kError);
  // The error persists on a second call instead of turning into an end of file.
  EXPECT_EQ(reader.next(line), LineStatus::kError);
  std::fclose(dir);
}

}  // namespace
}  // namespace imgrebuild
