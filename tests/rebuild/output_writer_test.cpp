// "output.bin" ends up holding exactly the bytes written, whatever file was there before.
#include "rebuild/output_writer.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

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
      EXPECT_EQ(image_difference(written, image.substr(0, size)), "")
          << c.what << ", " << size << " bytes";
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

// A FIFO at "output.bin", with a reader or without, is refused at once: no open blocks, no byte
// goes into it. (A write that a signal interrupts goes on: tests/rebuild/tool_faults_test.cpp fails
// writes with EINTR, whole and after part of them.)
TEST(OutputWriter, FifoIsRefusedWithoutBlocking) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no named pipes in the file system (mkfifo)";
#else
  for (const bool with_reader : {false, true}) {
    JobDir dir;
    const std::string path = (dir.path() / "output.bin").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int reader = with_reader ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    std::atomic<bool> done{false};
    Failure failure = Failure::kNone;
    const std::string image = bytes_of(1000, 'a');
    std::thread writer([&] {
      failure = write_output(path.c_str(), reinterpret_cast<const std::uint8_t*>(image.data()),
                             static_cast<std::int64_t>(image.size()))
                    .failure;
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!done) {
      // Let a blocked open go on, so that the test ends with its failure.
      const int unblock = open(path.c_str(), O_RDWR | O_NONBLOCK);
      writer.join();
      close(unblock);
    } else {
      writer.join();
    }
    EXPECT_TRUE(done) << "the write blocked on a FIFO, reader " << with_reader;
    EXPECT_EQ(failure, Failure::kWriteFileOpen) << "reader " << with_reader;
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0) << "bytes went into the FIFO";
      close(reader);
    }
  }
#endif
}

}  // namespace
}  // namespace imgrebuild::testing
