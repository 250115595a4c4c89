// A failure of a file carries the system's error of the call that failed, captured right there:
// the job file's, a dump file's and output.bin's, whatever the program does with it later.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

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
  EXPECT_EQ(o.failure, Failure::kWriteFile);
  EXPECT_EQ(o.error, ENOSPC) << "output.bin on a full device";
#endif
}

}  // namespace
}  // namespace imgrebuild::testing
