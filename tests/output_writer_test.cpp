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

TEST(OutputWriter, WriteThatASignalInterruptsGoesOn) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no signals that interrupt a write, nor named pipes (mkfifo)";
#else
  // "output.bin" is a pipe, full before the write starts: the write blocks before it has taken a
  // byte, and a signal whose handler does not restart calls makes it fail with EINTR.
  JobDir dir;
  const std::string path = (dir.path() / "output.bin").string();
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);  // a reader, so that no open blocks
  ASSERT_GE(fd, 0);
  std::size_t prefill = 0;
  const std::string chunk(4096, 'p');
  for (ssize_t n; (n = write(fd, chunk.data(), chunk.size())) > 0;) prefill += static_cast<std::size_t>(n);
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

  const std::string image = bytes_of(300000, 'a');
  std::atomic<bool> done{false};
  Failure failure = Failure::kNone;
  std::thread writer([&] {
    failure = write_output(path.c_str(), reinterpret_cast<const std::uint8_t*>(image.data()),
                           static_cast<std::int64_t>(image.size()))
                  .failure;
    done = true;
  });
  for (int k = 0; k < 10 && !done; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pthread_kill(writer.native_handle(), SIGUSR1);
  }
  std::string got;
  char buffer[1 << 16];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < prefill + image.size() && std::chrono::steady_clock::now() < deadline) {
    const bool finished = done;  // read before the pipe, so that no byte is left behind
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
    } else if (finished) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  writer.join();
  close(fd);
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(failure, Failure::kNone);
  ASSERT_GE(got.size(), prefill);
  EXPECT_EQ(image_difference(got.substr(prefill), image), "");
#endif
}

}  // namespace
}  // namespace imgrebuild::testing
