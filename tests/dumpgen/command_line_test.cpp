// dumpgen's command line: --help and --version answer without writing anything, its messages
// name the file and then the reason, and it never mixes two jobs in OUTDIR.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/version.h"
#include "child_process.h"
#include "job_fixture.h"

namespace imgrebuild::testing {
namespace {

namespace fs = std::filesystem;

// The names of the entries in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The dump file names that the job file in `dir` lists, after its four header lines.
std::vector<std::string> listed_in(const fs::path& dir) {
  std::istringstream info(read_file(dir / "file_info.txt"));
  std::vector<std::string> names;
  std::string line;
  for (int k = 0; k < 4; ++k) std::getline(info, line);
  while (std::getline(info, line)) names.push_back(line);
  return names;
}

// Runs `program` with `args` in `dir`, standard input at its end; `dir` holds only what the
// program writes. A program still running after 20 seconds is killed and shows status 124.
ProcessResult run_in(const fs::path& dir, const std::string& program,
                     const std::vector<std::string>& args) {
  return run_program(program, args, dir, Input::kEmpty);
}

// dumpgen prints text as the system writes it: on Windows each line of it ends in CR LF.
#ifdef _WIN32
const std::string kDumpgenNewline = "\r\n";
#else
const std::string kDumpgenNewline = "\n";
#endif

TEST(Dumpgen, HelpAndVersionAnswerWithoutWritingAnything) {
  JobDir job;
  job.write("input.bin", "abc");
  const std::string usage = run_in(job.path(), DUMPGEN, {"--help"}).out;
  ASSERT_EQ(usage.rfind("Usage: dumpgen [options] INPUT OUTDIR" + kDumpgenNewline, 0), 0u) << usage;
  EXPECT_TRUE(ends_with(usage, kDumpgenNewline + "Report problems through " + kReportTo + "." +
                                   kDumpgenNewline + "The manual: dumpgen(1)" + kDumpgenNewline))
      << usage;
  const std::string version =
      std::string("dumpgen ") + kVersion + kDumpgenNewline +
      "Copyright (C) 2026 the imgrebuild authors" + kDumpgenNewline +
      "License MIT: the MIT licence <https://opensource.org/licenses/MIT>." + kDumpgenNewline +
      "This is free software: you are free to change and redistribute it." + kDumpgenNewline +
      "There is NO WARRANTY, to the extent permitted by law." + kDumpgenNewline;
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-h"}, usage},
      {{"--version"}, version},
      {{"input.bin", "out", "-h"}, usage},
      {{"--version", "input.bin", "out"}, version},
  };
  const std::string before = snapshot(job.path());
  for (const auto& c : cases) {
    const ProcessResult r = run_in(job.path(), DUMPGEN, c.args);
    EXPECT_EQ(r.exit_status, 0) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
    EXPECT_EQ(snapshot(job.path()), before) << c.args[0];
  }
  // After "--" a "-h" is an operand, here an input file that is not there.
  EXPECT_EQ(run_in(job.path(), DUMPGEN, {"--", "-h", "out"}).exit_status, 1);
}

TEST(Dumpgen, MessagesNameTheFileThenTheReasonAndShortenLongNames) {
  JobDir job;
  job.write("input.bin", "abc");
  std::ofstream(job.path() / "plain") << "not a directory";
  const std::string long_name = "missing/" + std::string(300, 'x');
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"missing.bin", "out"},
       1,
       "dumpgen: missing.bin: cannot be read: No such file or directory"},
      {{long_name, "out"},
       1,
       "dumpgen: missing/" + std::string(88, 'x') + "..." + std::string(96, 'x') +
           ": cannot be read: No such file or directory"},
      {{"--redump=0:0-0:0", "input.bin", "out"},
       1,
       "dumpgen: out" + std::string(1, fs::path::preferred_separator) +
           "file_info.txt: cannot be read: No such file or directory"},
      {{"--bad"}, 2, "dumpgen: unknown option --bad" + kDumpgenNewline + "Try 'dumpgen --help'."},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run_in(job.path(), DUMPGEN, c.args);
    EXPECT_EQ(r.exit_status, c.status) << c.args[0];
    EXPECT_EQ(r.err, c.err + kDumpgenNewline) << c.args[0];
  }
}

TEST(Dumpgen, WhatStandardOutputCannotTakeIsAnOutputFailure) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no full device (/dev/full)";
#endif
  JobDir job;
  job.write("input.bin", "abc");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--version"}, {"input.bin", "out"}}) {
    const ProcessResult r = run_program(DUMPGEN, args, job.path(), Input::kEmpty, "", ">/dev/full");
    EXPECT_EQ(r.exit_status, 1) << args[0];
    EXPECT_EQ(r.err, "dumpgen: standard output: cannot be written\n") << args[0];
  }
}

TEST(Dumpgen, AnEarlierJobInOutdirIsRefusedOrReplacedWhole) {
  // Names that are no dump file name: they neither stop dumpgen nor are removed by --replace.
  const std::vector<std::string> others = {
      "input.bin",          "notes.txt",        "output.bin",   "dump_0_0_0.txt",
      "dump_0_0_0_1_2.txt", "dump_0_0_0_x.txt", "_0_0_0_0.txt", "dump_0_0_0_0.bin",
      "dump__0_0_0_0.txt",  "dump_0_0_0_.txt",
  };
  const struct {
    const char* what;
    std::vector<std::string> earlier;  // files of an earlier job in OUTDIR
    bool replace;
    int status;
    std::string error;  // what standard error holds, after "dumpgen: out: already holds "
  } cases[] = {
      {"no earlier job", {}, false, 0, ""},
      {"no earlier job, --replace", {}, true, 0, ""},
      {"file_info.txt alone", {"file_info.txt"}, false, 1, "file_info.txt)"},
      {"a dump file of another prefix", {"old_1_2_3_4.txt"}, false, 1, "old_1_2_3_4.txt)"},
      {"a whole job of three passes",
       {"file_info.txt", "dump_0_0_0_1.txt", "dump2_0_0_0_1.txt", "dump3_0_0_0_1.txt"},
       false,
       1,
       "dump2_0_0_0_1.txt and 3 more)"},
      {"a whole job of three passes, --replace",
       {"file_info.txt", "dump_0_0_0_1.txt", "dump2_0_0_0_1.txt", "dump3_0_0_0_1.txt"},
       true,
       0,
       ""},
  };
  for (const auto& c : cases) {
    JobDir job;
    const fs::path outdir = job.path() / "out";
    fs::create_directory(outdir);
    for (const std::string& name : others) std::ofstream(outdir / name) << "keep " << name;
    for (const std::string& name : c.earlier) std::ofstream(outdir / name) << "old";
    job.write("input.bin", std::string(700, 'x'));
    const std::string before = snapshot(outdir);

    std::vector<std::string> args = {"--pages",  "1", "--loss",    "0.5",
                                     "--passes", "2", "input.bin", "out"};
    if (c.replace) args.insert(args.begin(), "--replace");
    const ProcessResult r = run_in(job.path(), DUMPGEN, args);
    EXPECT_EQ(r.exit_status, c.status) << c.what;
    if (c.status != 0) {
      EXPECT_EQ(r.err, "dumpgen: out: already holds file_info.txt or dump files (" + c.error +
                           "; give --replace to remove them first" + kDumpgenNewline)
          << c.what;
      EXPECT_EQ(snapshot(outdir), before) << c.what;
      continue;
    }
    EXPECT_EQ(r.err, "") << c.what;
    // What is left is the new job, every file of it listed, and the other files as they were.
    std::vector<std::string> expected = listed_in(outdir);
    EXPECT_GE(expected.size(), 4u) << c.what;  // three stretches, a second pass for some
    expected.push_back("file_info.txt");
    expected.insert(expected.end(), others.begin(), others.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(outdir), expected) << c.what;
    for (const std::string& name : others) {
      EXPECT_EQ(read_file(outdir / name), "keep " + name) << c.what;
    }
    EXPECT_NE(read_file(outdir / "file_info.txt"), "old") << c.what;
  }
}

}  // namespace
}  // namespace imgrebuild::testing
