// "output.bin" ends up holding exactly the bytes written, whatever file was there before.
#include "job/output_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "job_fixture.h"

namespace imgrebuild::testing {
namespace {

std::string bytes_of(std::size_t n, char first) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i * 7);
  return s;
}

TEST(OutputWriter, ReplacesWhateverWasThere) {
  const std::string image = bytes_of(5000, 'a');
  const struct {
    const char* what;
    bool exists;
    std::string old;
  } cases[] = {
      {"no file", false, ""},
      {"an empty file", true, ""},
      {"a shorter file", true, bytes_of(4999, 'z')},
      {"a file of the same length", true, bytes_of(5000, 'z')},
      {"a longer file", true, bytes_of(9000, 'z')},
  };
  for (const auto& c : cases) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, image.size()}) {
      JobDir dir;
      if (c.exists) dir.write("output.bin", c.old);
      const std::string path = (dir.path() / "output.bin").string();
      EXPECT_EQ(write_output(path.c_str(), reinterpret_cast<const std::uint8_t*>(image.data()),
                             static_cast<std::int64_t>(size))
                  .failure,
                Failure::kNone)
          << c.what << ", " << size << " bytes";
      std::ifstream file(path, std::ios::binary);
      const std::string written(std::istreambuf_iterator<char>(file), {});
      EXPECT_EQ(image_difference(written, image.substr(0, size)), "") << c.what << ", " << size << " bytes";
    }
  }
}

TEST(OutputWriter, RunThatStopsLeavesAnOldFileOfTheSameLengthAllFF) {
  // The old file has outsize bytes, none of them 0xFF; the dump file is missing.
  JobDir job;
  job.write("file_info.txt", job_file(2000, 1, 0, {"a_0_0_0_1.txt"}));
  job.write("output.bin", std::string(3024, 'x'));
  const RunResult r = job.run();
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(image_difference(r.output, ff(3024)), "");
}

}  // namespace
}  // namespace imgrebuild::testing
