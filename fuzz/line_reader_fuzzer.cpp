// The line reader against reference::lines(), over block sizes that put line ends, carriage
// returns and cuts across block boundaries, and over streams that fail part way.
//
// Input: byte 0 picks the block size, byte 1 whether and byte 2 where (in 16ths of the data)
// the stream fails; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/line_reader.h"
#include "reference.h"

namespace {

struct Source {
  const std::string* data;
  std::size_t pos;
  std::size_t fail_at;  // reads from here on fail; data.size() or more: no failure
};

ssize_t read_source(void* cookie, char* buf, std::size_t size) {
  auto* s = static_cast<Source*>(cookie);
  if (s->pos >= s->fail_at) return -1;
  const std::size_t end = std::min(s->data->size(), s->fail_at);
  const std::size_t n = std::min(size, end - s->pos);
  std::memcpy(buf, s->data->data() + s->pos, n);
  s->pos += n;
  return static_cast<ssize_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 3) return 0;
  static constexpr std::size_t kBlocks[] = {1, 2, 3, 7, 64, 1998, 1999, 2000, 4096, 65536, 1 << 20};
  const std::size_t block = kBlocks[bytes[0] % (sizeof kBlocks / sizeof kBlocks[0])];
  const bool fails = (bytes[1] & 1) != 0;
  const std::string data(reinterpret_cast<const char*>(bytes) + 3, size - 3);
  const std::size_t fail_at = fails ? data.size() * (bytes[2] % 17) / 16 : data.size() + 1;

  Source source{&data, 0, fail_at};
  cookie_io_functions_t io{};
  io.read = read_source;
  std::FILE* file = fopencookie(&source, "rb", io);
  FUZZ_CHECK(file != nullptr);

  // What a failing stream delivers: the lines of the bytes before the failure, but not an
  // unfinished last line unless it is long enough to have been cut.
  const std::string delivered = data.substr(0, fail_at);
  std::vector<std::string> expected = reference::lines(delivered);
  if (fails && !delivered.empty() && delivered.back() != '\n') {
    const std::size_t last_lf = delivered.rfind('\n');
    const std::size_t unfinished =
        last_lf == std::string::npos ? delivered.size() : delivered.size() - last_lf - 1;
    if (unfinished <= imgrebuild::kMaxLineChars) expected.pop_back();
  }

  imgrebuild::LineReader reader(block);
  reader.reset(file);
  std::vector<std::string> got;
  std::string_view line;
  imgrebuild::LineStatus status;
  while ((status = reader.next(line)) == imgrebuild::LineStatus::kLine) {
    FUZZ_CHECK(line.size() <= imgrebuild::kMaxLineChars);
    FUZZ_CHECK(line.find('\n') == std::string_view::npos);
    FUZZ_CHECK(line.find('\0') == std::string_view::npos);
    got.emplace_back(line);
    FUZZ_CHECK(got.size() <= expected.size());
  }
  const imgrebuild::LineStatus end =
      fails ? imgrebuild::LineStatus::kError : imgrebuild::LineStatus::kEnd;
  FUZZ_CHECK(status == end);
  FUZZ_CHECK(reader.next(line) == end);  // the end repeats
  FUZZ_CHECK(got == expected);
  std::fclose(file);
  return 0;
}
