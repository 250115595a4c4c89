#include "base/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_stream.h"

namespace imgrebuild {
namespace {

using testing::stream_holding;

// Reads every line of `bytes` through a reader with the given block size.
std::vector<std::string> lines_of(const std::string& bytes, std::size_t block_size) {
  std::FILE* file = stream_holding(bytes);
  LineReader reader(block_size);
  reader.reset(file);
  std::vector<std::string> lines;
  std::string_view line;
  LineStatus status;
  while ((status = reader.next(line)) == LineStatus::kLine) lines.emplace_back(line);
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
    // Tiny blocks put line ends, carriage returns and cuts across reads.
    for (std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 16}) {
      EXPECT_EQ(lines_of(c.bytes, block), c.lines) << c.what << ", block " << block;
    }
  }
}

// Under imgcover --watch a dump file may be read while its last line is being written.
TEST(LineReader, HeldBackLastLineWithoutLineFeed) {
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
    bool held;
  } cases[] = {
      {"whole lines", "a\nb\n", {"a", "b"}, false},
      {"a last line being written", "a\nb", {"a"}, true},
      {"only a line being written", "abc", {}, true},
      {"a carriage return before its line feed", "a\nb\r", {"a"}, true},
      {"empty", "", {}, false},
  };
  for (const std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 17}) {
    for (const auto& c : cases) {
      std::FILE* file = stream_holding(c.bytes);
      LineReader reader(block);
      reader.set_hold_unterminated(true);
      reader.reset(file);
      std::vector<std::string> lines;
      std::string_view line;
      while (reader.next(line) == LineStatus::kLine) lines.emplace_back(line);
      EXPECT_EQ(lines, c.lines) << c.what << ", block " << block;
      EXPECT_EQ(reader.held(), c.held) << c.what << ", block " << block;
      // Off again, the same reader reads the last line as every run does.
      reader.set_hold_unterminated(false);
      std::rewind(file);
      reader.reset(file);
      lines.clear();
      while (reader.next(line) == LineStatus::kLine) lines.emplace_back(line);
      EXPECT_EQ(lines, lines_of(c.bytes, block)) << c.what << ", block " << block;
      EXPECT_FALSE(reader.held());
      std::fclose(file);
    }
  }
}

TEST(LineReader, DirectoryIsAReadError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows opens no directory as a stream";
#endif
  std::FILE* dir = std::fopen(std::filesystem::temp_directory_path().string().c_str(), "rb");
  ASSERT_NE(dir, nullptr);
  LineReader reader;
  reader.reset(dir);
  std::string_view line;
  EXPECT_EQ(reader.next(line), LineStatus::kError);
  EXPECT_EQ(reader.next(line), LineStatus::kError);
  std::fclose(dir);
}

#ifndef _WIN32
// A stream read through the C library, unbuffered as the tool reads its files. It gives
// `data`, then fails every read when `fails_at_end`, else ends. When `interrupt_every` is n > 0,
// reads 1, 1 + n, 1 + 2n ... of the system fail as a signal would interrupt them (EINTR), and
// each read gives at most `chunk` bytes, so that an interruption may come after part of a read.
class CookieStream {
 public:
  explicit CookieStream(std::string data, bool fails_at_end = true, int interrupt_every = 0,
                        std::size_t chunk = SIZE_MAX)
      : data_(std::move(data)),
        fails_at_end_(fails_at_end),
        interrupt_every_(interrupt_every),
        chunk_(chunk) {
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* buf, std::size_t size) -> ssize_t {
      auto* self = static_cast<CookieStream*>(cookie);
      if (self->interrupt_every_ > 0 && self->reads_++ % self->interrupt_every_ == 0) {
        errno = EINTR;
        return -1;
      }
      if (self->pos_ == self->data_.size()) return self->fails_at_end_ ? -1 : 0;
      const std::size_t n = std::min({size, self->chunk_, self->data_.size() - self->pos_});
      std::memcpy(buf, self->data_.data() + self->pos_, n);
      self->pos_ += n;
      return static_cast<ssize_t>(n);
    };
    file_ = fopencookie(this, "rb", io);
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  ~CookieStream() {
    if (file_ != nullptr) std::fclose(file_);
  }
  CookieStream(const CookieStream&) = delete;
  CookieStream& operator=(const CookieStream&) = delete;

  std::FILE* file() const { return file_; }

 private:
  std::string data_;
  bool fails_at_end_;
  int interrupt_every_;
  std::size_t chunk_;
  int reads_ = 0;
  std::size_t pos_ = 0;
  std::FILE* file_;
};
#endif

// Windows's C library has no stream with read functions of its own (fopencookie).
#define IMGREBUILD_SKIP_WITHOUT_COOKIE_STREAMS \
  GTEST_SKIP() << "Windows has no stream with a read function of its own (fopencookie)"

TEST(LineReaderFault, LinesBeforeAReadErrorComeFirstAndTheErrorStays) {
#ifdef _WIN32
  IMGREBUILD_SKIP_WITHOUT_COOKIE_STREAMS;
#else
  const std::string x1999(1999, 'x');
  const struct {
    const char* what;
    std::string data;
    std::size_t block;
    std::vector<std::string> lines;
  } cases[] = {
      {"error after whole lines", "a\nb\n", 1 << 16, {"a", "b"}},
      {"an unfinished last line is not delivered", "a\nunfinished", 1 << 16, {"a"}},
      {"an unfinished line long enough is cut",
       "a\n" + std::string(2500, 'y'),
       1 << 16,
       {"a", std::string(1999, 'y')}},
      // 1999 characters are not yet too long: the line feed may still come, or a carriage
      // return before it.
      {"an unfinished line of 1999 characters is not delivered", "a\n" + x1999, 1 << 16, {"a"}},
      // The error comes while the rest of a cut line is being dropped, in the same read as
      // whole lines after it: they are delivered, and the error is not forgotten after them.
      {"error while dropping the rest of a cut line",
       std::string(3000, 'x') + "\nab\ncd\n",
       1,
       {x1999, "ab", "cd"}},
      {"error while dropping, unfinished line after it",
       std::string(3000, 'x') + "\nab",
       1,
       {x1999}},
      {"no bytes at all", "", 1, {}},
  };
  for (const auto& c : cases) {
    CookieStream stream(c.data);
    ASSERT_NE(stream.file(), nullptr);
    LineReader reader(c.block);
    reader.reset(stream.file());
    std::vector<std::string> lines;
    std::string_view line;
    LineStatus status;
    while ((status = reader.next(line)) == LineStatus::kLine && lines.size() < 10) {
      lines.emplace_back(line);
    }
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_EQ(status, LineStatus::kError) << c.what;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(reader.next(line), LineStatus::kError) << c.what;
  }
#endif
}

TEST(LineReaderFault, InterruptedReadsAreNotErrors) {
#ifdef _WIN32
  IMGREBUILD_SKIP_WITHOUT_COOKIE_STREAMS;
#else
  const std::string x5000(5000, 'x');
  const std::string data = "a\nbb\r\n" + std::string(1998, 'y') + "\r\n" + x5000 + "\nz";
  const std::vector<std::string> expected = {"a", "bb", std::string(1998, 'y'),
                                             std::string(1999, 'x'), "z"};
  for (int every : {2, 3, 7}) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{700}, SIZE_MAX}) {
      for (std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 16}) {
        CookieStream stream(data, false, every, chunk);
        ASSERT_NE(stream.file(), nullptr);
        LineReader reader(block);
        reader.reset(stream.file());
        std::vector<std::string> lines;
        std::string_view line;
        LineStatus status;
        while ((status = reader.next(line)) == LineStatus::kLine) lines.emplace_back(line);
        const std::string what = "every " + std::to_string(every) + ", chunk " +
                                 std::to_string(chunk) + ", block " + std::to_string(block);
        EXPECT_EQ(lines, expected) << what;
        EXPECT_EQ(status, LineStatus::kEnd) << what;
      }
    }
  }
#endif
}

// With the size known, the read that takes the file's last byte is the last: these streams fail
// every read past their bytes, so one read too many shows as an error. A size that cuts the
// bytes ends the file there; a file shorter than its size ends where it does.
TEST(LineReaderFault, AKnownSizeEndsTheFileWithoutAReadPastIt) {
#ifdef _WIN32
  IMGREBUILD_SKIP_WITHOUT_COOKIE_STREAMS;
#else
  const std::string y3000(3000, 'y');
  const std::string data = "a\nbb\r\n" + y3000 + "\nlast";
  const struct {
    std::int64_t size;
    bool fails_at_end;
    std::vector<std::string> lines;
  } cases[] = {
      {static_cast<std::int64_t>(data.size()), true, {"a", "bb", std::string(1999, 'y'), "last"}},
      {6, true, {"a", "bb"}},
      {5, true, {"a", "bb\r"}},
      {static_cast<std::int64_t>(data.size()) + 100,
       false,
       {"a", "bb", std::string(1999, 'y'), "last"}},
  };
  for (const auto& c : cases) {
    for (const int every : {0, 3}) {
      for (std::size_t block : {std::size_t{1}, std::size_t{700}, std::size_t{1} << 16}) {
        CookieStream stream(data, c.fails_at_end, every, every > 0 ? 700 : SIZE_MAX);
        ASSERT_NE(stream.file(), nullptr);
        LineReader reader(block);
        reader.reset(stream.file(), c.size);
        std::vector<std::string> lines;
        std::string_view line;
        LineStatus status;
        while ((status = reader.next(line)) == LineStatus::kLine) lines.emplace_back(line);
        const std::string what = "size " + std::to_string(c.size) + ", every " +
                                 std::to_string(every) + ", block " + std::to_string(block);
        EXPECT_EQ(lines, c.lines) << what;
        EXPECT_EQ(status, LineStatus::kEnd) << what;
      }
    }
  }
#endif
}

}  // namespace
}  // namespace imgrebuild
