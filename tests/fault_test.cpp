// Faults and hostile input: streams that fail part way, files that cannot take or give their
// bytes, huge and binary dumps, long jobs, and standard input closed or at its end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "job/line_reader.h"
#include "job_fixture.h"

namespace imgrebuild::testing {
namespace {

// A stream that gives `data` and then fails: every read after the last byte is an error.
class FailingStream {
 public:
  explicit FailingStream(std::string data) : data_(std::move(data)) {
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* buf, std::size_t size) -> ssize_t {
      auto* self = static_cast<FailingStream*>(cookie);
      if (self->pos_ == self->data_.size()) return -1;
      const std::size_t n = std::min(size, self->data_.size() - self->pos_);
      std::memcpy(buf, self->data_.data() + self->pos_, n);
      self->pos_ += n;
      return static_cast<ssize_t>(n);
    };
    file_ = fopencookie(this, "rb", io);
  }
  ~FailingStream() { std::fclose(file_); }
  FailingStream(const FailingStream&) = delete;
  FailingStream& operator=(const FailingStream&) = delete;

  std::FILE* file() const { return file_; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
  std::FILE* file_;
};

TEST(LineReaderFault, LinesBeforeAReadErrorComeFirstAndTheErrorStays) {
  const std::string x1999(1999, 'x');
  const struct {
    const char* what;
    std::string data;
    std::size_t block;
    std::vector<std::string> lines;
  } cases[] = {
      {"error after whole lines", "a\nb\n", 1 << 16, {"a", "b"}},
      {"an unfinished last line is not delivered", "a\nunfinished", 1 << 16, {"a"}},
      {"an unfinished line long enough is cut", "a\n" + std::string(2500, 'y'), 1 << 16,
       {"a", std::string(1999, 'y')}},
      // The error comes while the rest of a cut line is being dropped, in the same read as
      // whole lines after it: they are delivered, and the error is not forgotten after them.
      {"error while dropping the rest of a cut line", std::string(3000, 'x') + "\nab\ncd\n", 1,
       {x1999, "ab", "cd"}},
      {"error while dropping, unfinished line after it", std::string(3000, 'x') + "\nab", 1,
       {x1999}},
      {"no bytes at all", "", 1, {}},
  };
  for (const auto& c : cases) {
    FailingStream stream(c.data);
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
}

}  // namespace
}  // namespace imgrebuild::testing
