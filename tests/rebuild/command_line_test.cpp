// imgrebuild's command line: --help, -h and --version answer without touching a job, and every
// other argument is ignored.

#include "rebuild/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/version.h"
#include "child_process.h"
#include "job_fixture.h"

namespace imgrebuild::testing {
namespace {

namespace fs = std::filesystem;

// Runs `program` with `args` in `dir`, standard input at its end; `dir` holds only what the
// program writes. A program still running after 20 seconds is killed and shows status 124.
ProcessResult run_in(const fs::path& dir, const std::string& program,
                     const std::vector<std::string>& args) {
  return run_program(program, args, dir, Input::kEmpty);
}

// What answer_command_line() prints for `args`, or "(runs)" when it leaves them to the run.
std::string answer(std::vector<const char*> args) {
  args.insert(args.begin(), "imgrebuild");
  std::ostringstream out;
  const std::optional<int> status =
      answer_command_line(static_cast<int>(args.size()), args.data(), out);
  if (!status) return out.str().empty() ? "(runs)" : "(runs, but printed " + out.str() + ")";
  return *status == 0 ? out.str() : "(status " + std::to_string(*status) + ")";
}

// The answers as a user reads them, every line ending in CR LF.
const std::string kUsage =
    "Usage: imgrebuild\r\n"
    "  or:  imgrebuild --help\r\n"
    "  or:  imgrebuild --version\r\n"
    "Runs the job in the current directory: reads file_info.txt and the dump files\r\n"
    "it names, writes output.bin and reports the packets each dump lacks, then waits\r\n"
    "for one character of standard input. Any other argument is ignored.\r\n"
    "\r\n"
    "  -h, --help     print this text\r\n"
    "      --version  print the version, the copyright and the licence\r\n"
    "\r\n"
    "Report problems through the project's issue tracker.\r\n"
    "The manual: imgrebuild(1)\r\n";
const std::string kVersionLine =
    "imgrebuild 1.0.0\r\n"
    "Copyright (C) 2026 the imgrebuild authors\r\n"
    "License MIT: the MIT licence <https://opensource.org/licenses/MIT>.\r\n"
    "This is free software: you are free to change and redistribute it.\r\n"
    "There is NO WARRANTY, to the extent permitted by law.\r\n";

TEST(CommandLine, HelpAndVersionAreAnsweredAndEveryOtherArgumentIsIgnored) {
  // The version the project states: a new version changes this test too.
  ASSERT_STREQ(kVersion, "1.0.0");
  const std::string usage = answer({"--help"});
  EXPECT_EQ(usage, kUsage);

  const struct {
    std::vector<const char*> args;
    std::string printed;
  } cases[] = {
      {{}, "(runs)"},
      {{"foo", "bar"}, "(runs)"},
      {{"-h"}, kUsage},
      {{"--version"}, kVersionLine},
      {{"foo", "--version", "--help"}, kVersionLine},  // the first of them is answered
      {{"-h", "--version"}, kUsage},
      {{"--help=1"}, "(runs)"},
      {{"--HELP"}, "(runs)"},
      {{"-help"}, "(runs)"},
      {{"-V"}, "(runs)"},
      {{"--", "x"}, "(runs)"},
  };
  for (const auto& c : cases) {
    std::string args;
    for (const char* a : c.args) args += std::string(a) + " ";
    EXPECT_EQ(answer(c.args), c.printed) << args;
  }
}

TEST(CommandLine, AnAnswerThatCannotBeWrittenIsAFailure) {
  JobDir job;
  for (const char* arg : {"--help", "--version"}) {
    const char* args[] = {"imgrebuild", arg};
    std::ostream nowhere(nullptr);  // every write fails
    EXPECT_EQ(answer_command_line(2, args, nowhere), -1) << arg;
#ifndef _WIN32
    // The tool itself, with standard output on a full device.
    const ProcessResult r =
        run_program(IMGREBUILD_BIN, {arg}, job.path(), Input::kEmpty, "", ">/dev/full");
    EXPECT_EQ(r.exit_status, 255) << arg;
    EXPECT_EQ(r.err, "") << arg;
#endif
  }
}

// The tool itself, in a job directory that already holds an output.bin, and in an empty one.
TEST(CommandLine, TheToolAnswersHelpAndVersionWithoutTouchingTheJob) {
  for (const bool with_job : {true, false}) {
    for (const char* arg : {"--help", "-h", "--version"}) {
      JobDir job;
      if (with_job) {
        job.write("file_info.txt", job_file(300, 1, 0, {"d_0_0_0_1.txt"}));
        job.write("d_0_0_0_1.txt", packet(0xC0, 1));
        job.write("output.bin", "from an earlier run");
      }
      const std::string before = snapshot(job.path());
      const ProcessResult r = run_in(job.path(), IMGREBUILD_BIN, {arg});
      const std::string what = std::string(arg) + (with_job ? " in a job" : " in an empty dir");
      EXPECT_EQ(r.exit_status, 0) << what;
      EXPECT_EQ(r.out, std::string(arg) == "--version" ? kVersionLine : kUsage) << what;
      EXPECT_EQ(r.err, "") << what;
      EXPECT_EQ(snapshot(job.path()), before) << what;
    }
  }
}

TEST(CommandLine, TheToolRunsTheJobWhateverOtherArgumentsItIsGiven) {
  JobDir job;
  job.write("file_info.txt", job_file(300, 1, 0, {"d_0_0_0_1.txt"}));
  job.write("d_0_0_0_1.txt", packet(0xC0, 1));
  const ProcessResult r = run_in(job.path(), IMGREBUILD_BIN, {"foo", "--help=1", "-"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(fs::is_regular_file(job.path() / "output.bin"));
  const std::string output = read_file(job.path() / "output.bin");
  const RunResult in_process = job.run();  // the same job once more, without arguments
  EXPECT_EQ(r.out, in_process.transcript);
  EXPECT_EQ(output, in_process.output);
  EXPECT_TRUE(ends_with(r.out, "Program is finished.\r\n")) << r.out;
}

}  // namespace
}  // namespace imgrebuild::testing
