// How imgcover writes its files (--png, --mapfile): whole or not at all, beside the old file and
// renamed onto it; and what it does when its standard output goes away or memory is short.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "cover/files/output_file.h"
#include "cover_fixture.h"
#include "dumpgen_fixture.h"

namespace imgrebuild::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The old file is replaced, not written over: a hard link of it keeps the old bytes, and the new
// file has the mode that any new file there gets. No temporary file is left beside it.
TEST(CoverOutputs, ReplaceTheOldFileAndLeaveNothingElse) {
  JobDir clean;
  write_mixed_job(clean);
  const CoverResult expected = cover(clean, {"--png=map.png", "--mapfile=map.txt"});
  ASSERT_EQ(expected.status, 2) << expected.err;  // the mixed job has problems

  JobDir job;
  write_mixed_job(job);
  job.write("map.png", "old map");
  job.write("map.txt", "old mapfile");
#ifndef _WIN32
  fs::create_hard_link(job.path() / "map.png", job.path() / "kept.png");
  fs::permissions(job.path() / "map.txt", fs::perms::owner_read);
#endif
  job.write("new", "");  // the mode of a new file
  const auto names = names_in(job.path());
  const CoverResult r = cover(job, {"--png=map.png", "--mapfile=map.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, kMixedJobErr);
  EXPECT_EQ(read_file(job.path() / "map.png"), read_file(clean.path() / "map.png"));
  const std::string mapfile = read_file(job.path() / "map.txt");
  EXPECT_EQ(mapfile.rfind("# Mapfile. Created by imgcover", 0), 0u) << mapfile;
  EXPECT_EQ(mapfile, read_file(clean.path() / "map.txt"));
  EXPECT_EQ(names_in(job.path()), names);
#ifndef _WIN32
  EXPECT_EQ(read_file(job.path() / "kept.png"), "old map");
  EXPECT_EQ(fs::status(job.path() / "map.txt").permissions(),
            fs::status(job.path() / "new").permissions());
#endif
}

// An image of several MiB, which reaches the disk in parts while it is written, holds every
// byte of the job: all of them received here.
TEST(CoverOutputs, ALargeImageIsWrittenWhole) {
  JobDir job;
  std::string input(9'000'000, '\0');
  std::minstd_rand rng(5);
  for (char& c : input) c = static_cast<char>(rng() >> 7);
  cut_with_dumpgen(job, input, "--passes 1");
  const CoverResult r = cover(job, {"--image=image.bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string image = read_file(job.path() / "image.bin");
  EXPECT_EQ(image.size(), input.size());
  EXPECT_TRUE(image == input) << "the image differs from the job's input";
}

// A file that cannot be written is said with the system's reason, status 2; the old file, when
// there is one, keeps its bytes, nothing else is left, and the other file is still written.
TEST(CoverOutputs, AFileThatCannotBeWrittenIsStatus2AndKeepsItsOldBytes) {
  const struct {
    const char* what;
    std::string mapfile;
    std::string err;
  } cases[] = {
      {"in a directory that does not exist", "none/map.txt",
       "imgcover: none/map.txt: cannot be written: No such file or directory\n"},
      {"a directory", "x", "imgcover: x: cannot be written: Is a directory\n"},
#ifndef _WIN32
      {"a full device", "/dev/full",
       "imgcover: /dev/full: cannot be written: No space left on device\n"},
#endif
  };
  for (const auto& c : cases) {
    JobDir job;
    job.write("file_info.txt", one_entry::job());
    job.write(one_entry::kDump, packet(0xC0, 1));
    fs::create_directory(job.path() / "x");
    job.write("x/old", "old");
    const auto names = names_in(job.path());
    const CoverResult r = cover(job, {"--mapfile=" + c.mapfile, "--png=map.png"});
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(read_file(job.path() / "x" / "old"), "old") << c.what;
    EXPECT_EQ(read_file(job.path() / "map.png").substr(1, 3), "PNG") << c.what;
    std::vector<std::string> with_map = names;
    with_map.insert(std::lower_bound(with_map.begin(), with_map.end(), "map.png"), "map.png");
    EXPECT_EQ(names_in(job.path()), with_map) << c.what;
    EXPECT_EQ(names_in(job.path() / "x"), std::vector<std::string>{"old"}) << c.what;
  }
}

// The outputs' guard and their replacement print nothing: each returns what went wrong as a
// value, with the names and the system's error it is worded from.
TEST(CoverOutputs, TheGuardAndTheReplacementReturnWhatWentWrong) {
  using cover::OutputFault;
  const auto fails = [](std::FILE*) { return false; };
  const auto writes = [](std::FILE* file) { return std::fputs("map", file) >= 0; };
  JobDir job;
  job.write("file_info.txt", one_entry::job());
  fs::create_directory(job.path() / "x");
  const auto at = [&](const char* name) { return (job.path() / name).string(); };
  cover::OutputFiles outputs(4096);
  char buffer[4096];
  const int png = outputs.add("--png", "map.png", at("map.png"));
  (void)outputs.add("--mapfile", "file_info.txt", at("file_info.txt"));
  (void)outputs.add("--image", "./map.png", at("./map.png"));
  const int absent = outputs.add("--html", "none/page.html", at("none/page.html"));
  const int dir = outputs.add("--metrics", "x", at("x"));
  const cover::OutputProblems clash =
      outputs.clash_before_reading(at("file_info.txt").c_str(), at("output.bin").c_str());
  ASSERT_EQ(clash.count, 2);
  const struct {
    cover::OutputProblem got;
    OutputFault fault;
    std::string name, other, other_name;
    int error;
  } cases[] = {
      {clash.first[0], OutputFault::kIsJobFile, "file_info.txt", "file_info.txt", "", 0},
      {clash.first[1], OutputFault::kSameAsOutput, "./map.png", "--png", "map.png", 0},
      {outputs.write(absent, buffer, sizeof buffer, writes), OutputFault::kNotWritten,
       "none/page.html", "", "", ENOENT},
      {outputs.write(dir, buffer, sizeof buffer, writes), OutputFault::kNotWritten, "x", "", "",
       EISDIR},
      // A writer that fails leaves no error of the system: EIO stands for it.
      {outputs.write(png, buffer, sizeof buffer, fails), OutputFault::kNotWritten, "map.png", "",
       "", EIO},
      {outputs.write(png, buffer, sizeof buffer, writes), OutputFault::kNone, "", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.fault, c.fault);
    EXPECT_EQ(c.got.name, c.name);
    EXPECT_EQ(c.got.other, c.other);
    EXPECT_EQ(c.got.other_name, c.other_name);
    EXPECT_EQ(c.got.error, c.error);
  }
  EXPECT_EQ(read_file(job.path() / "map.png"), "map");
  EXPECT_EQ(read_file(job.path() / "file_info.txt"), one_entry::job());
}

#ifndef _WIN32

// The sample job, copied into `job`.
void copy_sample(const JobDir& job) {
  fs::copy(fs::path(IMGREBUILD_SOURCE_DIR) / "examples" / "job", job.path(),
           fs::copy_options::recursive);
  fs::remove(job.path() / "output.bin");
}

// A device or a pipe is written as it stands and not synced, which the system would refuse
// (EINVAL) and imgcover would then report as a failed write: the run ends as it does with files.
TEST(CoverProcess, ADeviceOrAPipeIsWrittenWithoutASync) {
  const struct {
    const char* what;
    const char* mapfile;
    bool piped;  // standard output a pipe, else a file
  } cases[] = {
      {"the null device", "--mapfile=/dev/null", false},
      {"a pipe", "--mapfile=/dev/stdout", true},
  };
  for (const auto& c : cases) {
    JobDir job;
    copy_sample(job);
    const std::string piped = job.path().string() + ".piped";
    const ProcessResult r = run_program(IMGCOVER_BIN, {c.mapfile, "--png=map.png", "."}, job.path(),
                                        Input::kEmpty, "", c.piped ? "| cat >'" + piped + "'" : "");
    EXPECT_EQ(r.exit_status, 1) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(read_file(job.path() / "map.png").substr(1, 3), "PNG") << c.what;
    if (c.piped) {
      // After the report, on the same standard output.
      EXPECT_NE(read_file(piped).find("\n# Mapfile. Created by imgcover"), std::string::npos);
      fs::remove(piped);
    }
  }
}

// Standard output is a pipe that nobody reads any more: imgcover is not ended by SIGPIPE; it
// writes the files asked for, says that standard output failed and ends with 2.
TEST(CoverProcess, StandardOutputWithoutAReaderStillWritesTheFiles) {
  JobDir clean;
  copy_sample(clean);
  const std::vector<std::string> args = {"--png=map.png", "--mapfile=map.txt", "."};
  const ProcessResult expected = run_program(IMGCOVER_BIN, args, clean.path(), Input::kEmpty);
  ASSERT_EQ(expected.exit_status, 1) << expected.err;

  JobDir job;
  copy_sample(job);
  // A FIFO opened at both ends, whose reader then ends before imgcover starts: descriptor 4 is a
  // pipe without a reader.
  const std::string fifo = job.path().string() + ".fifo";
  const std::string no_reader = "rm -f '" + fifo + "' && mkfifo '" + fifo + "' && { (exec 0<'" +
                                fifo + "') & exec 4>'" + fifo + "'; wait; rm '" + fifo + "'; }";
  const ProcessResult r =
      run_program(IMGCOVER_BIN, args, job.path(), Input::kEmpty, no_reader, ">&4");
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "imgcover: standard output: cannot be written\n");
  EXPECT_EQ(read_file(job.path() / "map.png"), read_file(clean.path() / "map.png"));
  EXPECT_FALSE(read_file(job.path() / "map.txt").empty());
}

// Under an address-space limit from too small for the libraries to be loaded up to enough for
// the survey: either the run's result, or "not enough memory" and 2, and never a signal
// (6144 KiB ended with SIGSEGV when the report's buffers lay on the stack).
// A converter of dump lines forced by a name that is none is refused before anything is read
// or written, imgcover's and imgjob check's message naming the value and those it may take.
TEST(CoverProcess, AForcedConverterThatIsNoneIsRefusedWithAMessage) {
  const std::string reason =
      "IMGREBUILD_SIMD=avx3: no such converter of dump lines; it takes table, ssse3, avx2 or "
      "avx512vbmi\n";
  const struct {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {IMGCOVER_BIN, {"--png=map.png", "."}, 2, "imgcover: " + reason},
      {IMGJOB_BIN, {"check"}, 2, "imgjob: " + reason},
  };
  for (const auto& c : cases) {
    JobDir job;
    copy_sample(job);
    const ScopedVariable simd("IMGREBUILD_SIMD", "avx3");
    const ProcessResult r = run_program(c.program, c.args, job.path(), Input::kEmpty);
    EXPECT_EQ(r.exit_status, c.status) << c.program;
    EXPECT_EQ(r.err, c.err) << c.program;
    EXPECT_EQ(r.out, "") << c.program;
    EXPECT_FALSE(fs::exists(job.path() / "map.png")) << c.program;
  }
}

TEST(CoverProcess, TooLittleMemoryIsStatus2WithAMessage) {
#ifdef IMGREBUILD_ASAN
  GTEST_SKIP() << "an address-space limit cannot hold under AddressSanitizer's shadow memory";
#endif
  JobDir job;
  copy_sample(job);
  const std::vector<std::string> args = {"--png=map.png", "--mapfile=map.txt", "."};
  const ProcessResult full = run_program(IMGCOVER_BIN, args, job.path(), Input::kEmpty);
  ASSERT_EQ(full.exit_status, 1) << full.err;
  int short_of_memory = 0, finished = 0;
  // Steps of 64 KiB where the libraries come to fit, then up to what the map needs.
  std::vector<int> limits;
  for (int kib = 4096; kib <= 12288; kib += 64) limits.push_back(kib);
  for (int kib = 16384; kib <= 262144; kib += 16384) limits.push_back(kib);
  for (const int kib : limits) {
    for (const auto& a : {std::vector<std::string>{"--help"}, args}) {
      fs::remove(job.path() / "map.png");
      const std::string limit = "ulimit -v " + std::to_string(kib);
      const ProcessResult r = run_program(IMGCOVER_BIN, a, job.path(), Input::kEmpty, limit);
      const std::string what = limit + " " + a[0];
      if (r.exit_status == 127 &&
          (r.err.find("error while loading shared libraries") != std::string::npos ||
           r.err.find("cannot allocate TLS data structures") != std::string::npos)) {
        continue;  // the loader's, before imgcover's own code runs
      }
      if (r.exit_status == 2) {
        EXPECT_EQ(r.err, "imgcover: not enough memory\n") << what;
        ++short_of_memory;
        continue;
      }
      EXPECT_EQ(r.exit_status, a.size() == 1 ? 0 : 1) << what << ": " << r.err;
      if (a.size() == 1) continue;
      EXPECT_EQ(r.out, full.out) << what;
      EXPECT_EQ(read_file(job.path() / "map.png").substr(1, 3), "PNG") << what;
      ++finished;
    }
  }
  EXPECT_GT(short_of_memory, 0);
  EXPECT_GT(finished, 0);
}

#endif

}  // namespace
}  // namespace imgrebuild::testing
