// A failure of a file carries the system's error of the call that failed, captured right there:
// the job file's, a dump file's and output.bin's, whatever the program does with it later.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/platform.h"
#include "dump/dump_reader.h"
#include "job/job_reader.h"
#include "job_fixture.h"
#include "rebuild/output_writer.h"

namespace imgrebuild::testing {
namespace {

struct NoPackets final : PacketSink {
  void packet(std::int32_t /*PN*/, const PacketValues& /*da*/) override {}
};

struct Reading final : JobObserver {};

TEST(Outcome, FailureOfAFileCarriesTheSystemError) {
  JobDir job;
  std::filesystem::create_directory(job.path() / "a directory");
  const std::string missing = (job.path() / "missing.txt").string();
  const std::string directory = (job.path() / "a directory").string();
  const Range range{1, 2, 0, 256};
  NoPackets sink;
  DumpReader dump;

  Outcome o = dump.read(missing.c_str(), range, sink);
  EXPECT_EQ(o.failure, Failure::kReadFileOpen);
  EXPECT_EQ(o.error, ENOENT) << "a dump file that is not there";
#ifndef _WIN32
  o = dump.read(directory.c_str(), range, sink);
  EXPECT_EQ(o.failure, Failure::kReadFileOpen);
  EXPECT_EQ(o.error, EISDIR) << "a dump file that is a directory";
#endif

  Reading reading;
  o = JobReader(job.path() / "no such job").read(reading);
  EXPECT_EQ(o.failure, Failure::kReadFileOpen);
  EXPECT_EQ(o.error, ENOENT) << "a job file that is not there";

  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  o = write_output((job.path() / "no such dir" / "output.bin").string().c_str(), bytes, 4);
  EXPECT_EQ(o.failure, Failure::kWriteFileOpen);
  EXPECT_EQ(o.error, ENOENT) << "output.bin in a directory that is not there";
#ifndef _WIN32
  o = write_output("/dev/full", bytes, 4);
  EXPECT_EQ(o.failure, Failure::kWriteFileOpen);
  EXPECT_EQ(o.error, kNotARegularFile) << "output.bin that is a device";
  // A write past the file size limit, its signal ignored as imgrebuild's main ignores it.
  const std::string big((std::size_t{1} << 16), 'b');
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 4096;
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  o = write_output((job.path() / "output.bin").string().c_str(),
                   reinterpret_cast<const std::uint8_t*>(big.data()),
                   static_cast<std::int64_t>(big.size()));
  (void)setrlimit(RLIMIT_FSIZE, &old);
  (void)std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(o.failure, Failure::kWriteFile);
  EXPECT_EQ(o.error, EFBIG) << "output.bin past the file size limit";
#endif
}

}  // namespace
}  // namespace imgrebuild::testing
