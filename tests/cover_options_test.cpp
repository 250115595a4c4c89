// imgcover's command line: options, usage errors, the job directory, the files it never writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/version.h"
#include "cover/options.h"
#include "cover_fixture.h"

namespace imgrebuild::testing {
namespace {

// Reads the whole file as bytes. Binary mode keeps CR LF as it stands on Windows. A file that
// cannot be opened gives an empty string, so comparing two results means something only where the
// file is known to exist.
std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Nothing is written into the job directory here, so both options must succeed without a job to
// read.
TEST(CoverOptions, HelpAndVersion) {
  JobDir job;
  const CoverResult help = cover(job, {"--help"});
  EXPECT_EQ(help.out, cover::kUsage);
  const CoverResult version = cover(job, {"--version"});
  EXPECT_EQ(version.out, "imgcover " + std::string(kVersion) + "\n");
  for (const CoverResult& r : {help, version}) {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// Each case runs in a complete mixed job. A run that got as far as the dump files would add the
// lines of kMixedJobErr, so the exact comparison of stderr also shows that a usage error ends the
// run first.
TEST(CoverOptions, BadUsageIsStatus2WithAHint) {
  // A value of --requests counts only after an equals sign: in "--requests 8 ." the 8 is taken as
  // JOBDIR, which makes "." the second one. --format, in contrast, takes the next argument, and is
  // refused when there is none.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--pngx=a"}, "unknown option '--pngx=a'"},
      {{"--format=xml"}, "--format takes text, json or csv, not 'xml'"},
      {{"--format"}, "option --format needs a value"},
      {{"--requests=0"}, "--requests takes a number of ranges from 1 to 1000000, not '0'"},
      {{"--requests=2x"}, "--requests takes a number of ranges from 1 to 1000000, not '2x'"},
      {{"--requests", "--format=csv"},
       "--requests prints its lines instead of a report: give it without --format"},
      {{"--requests", "8", "."}, "only one JOBDIR may be given, not also '.'"},
      {{"--png="}, "--png needs a file name"},
      {{"--png=m", "--mapfile", "m"}, "--png and --mapfile name the same file"},
      {{"--html=p", "--metrics=p"}, "--html and --metrics name the same file"},
      {{"--mapfile=p", "--metrics", "p"}, "--mapfile and --metrics name the same file"},
      {{"--html="}, "--html needs a file name"},
      {{"--metrics="}, "--metrics needs a file name"},
      {{"--interval=2"}, "--interval needs --watch"},
      {{"--until-finished"}, "--until-finished needs --watch"},
      {{"--watch", "--requests"},
       "--watch prints a live view or JSON lines: give it without --requests, or with "
       "--format=json alone"},
      {{"--watch", "--format=csv"},
       "--watch prints a live view or JSON lines: give it without --requests, or with "
       "--format=json alone"},
      {{"--watch", "--interval=-1"},
       "--interval takes seconds from 0 to 86400 (at most 3 decimals), not '-1'"},
      {{"--watch", "--interval=.5"},
       "--interval takes seconds from 0 to 86400 (at most 3 decimals), not '.5'"},
      {{"--watch", "--interval=0.0001"},
       "--interval takes seconds from 0 to 86400 (at most 3 decimals), not '0.0001'"},
      {{"--watch", "--interval=86400.001"},
       "--interval takes seconds from 0 to 86400 (at most 3 decimals), not '86400.001'"},
      {{"--watch", "--interval=1e3"},
       "--interval takes seconds from 0 to 86400 (at most 3 decimals), not '1e3'"},
  };
  for (const auto& c : cases) {
    JobDir job;
    write_mixed_job(job);
    const CoverResult r = cover(job, c.args);
    EXPECT_EQ(r.err, "imgcover: " + c.message + "\nTry 'imgcover --help'.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
}

// Calls parse_options directly, where an empty string means success. The decimals are filled up to
// milliseconds: "0.25" gives 250 and "10." gives 10000. Leading zeros do not make a number octal,
// so "007.010" is 7010, and 86400 itself is still within the range.
TEST(CoverOptions, IntervalInSecondsWithUpToThreeDecimals) {
  const struct {
    const char* value;
    std::int64_t ms;
  } cases[] = {{"0", 0},        {"1", 1000},    {"2.5", 2500},       {"0.25", 250},
               {"1.125", 1125}, {"10.", 10000}, {"86400", 86400000}, {"007.010", 7010}};
  for (const auto& c : cases) {
    // Fresh options for each value, so that an interval left from the case before cannot pass for
    // this one.
    cover::Options options;
    const std::string arg = std::string("--interval=") + c.value;
    // --watch has to be there, since --interval is refused without it. The array points into arg,
    // which must outlive the call.
    const char* argv[] = {"imgcover", "--watch", arg.c_str()};
    EXPECT_EQ(cover::parse_options(3, argv, options), "") << c.value;
    EXPECT_EQ(options.interval_ms, c.ms) << c.value;
    EXPECT_TRUE(options.watch);
  }
}

TEST(CoverOptions, ValuesGivenWithOrWithoutEquals) {
  const std::vector<std::string> forms[][2] = {
      {{"--format=json"}, {"--format", "json"}},
      {{"--mapfile=m.txt", "--format=csv"}, {"--mapfile", "m.txt", "--format", "csv"}},
  };
  // Both forms run in the same job, so in the second pair the second run finds m.txt already
  // written and must still print the same report with the same status.
  for (const auto& pair : forms) {
    JobDir job;
    write_mixed_job(job);
    const CoverResult a = cover(job, pair[0]);
    const CoverResult b = cover(job, pair[1]);
    // Two runs that failed alike would also be equal. The first character rules that out: a JSON
    // report opens with a brace, the CSV header with an f.
    EXPECT_EQ(a.out.substr(0, 1), pair[0][0] == "--format=json" ? "{" : "f");
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.status, b.status);
  }
  // A new directory, so that the map file read below can only come from the form with the value as
  // a separate argument.
  JobDir job;
  write_mixed_job(job);
  (void)cover(job, {"--mapfile", "m.txt"});
  EXPECT_EQ(contents(job.path() / "m.txt").rfind("# Mapfile. Created by imgcover", 0), 0u);
}

TEST(CoverOptions, FilesAreNamedAsTheJobDirectoryWasGiven) {
  // The job in "sub" names one dump file, which is missing: the message names it joined to the
  // job directory as given, as imgrebuild joins them, or alone when it names a file by itself.
  JobDir job;
  std::filesystem::create_directory(job.path() / "sub");
  const std::string absolute = (job.path() / "sub" / "m_0_0_0_0.txt").string();
  // The name is 13 characters long with its first '_' at index 1, which is 12 from the end of the
  // path. An earlier '_' lies in the directory, and as the range numbers of a dump file are set
  // off by underscores, the absolute case would no longer be a plain one.
  if (absolute.find('_') != absolute.size() - 12) {
    GTEST_SKIP() << "the directory holds a '_': " << absolute;
  }
  // A separator is added only where the directory does not end in one: "sub" and "sub/" both give
  // "sub/m_0_0_0_0.txt". On Windows the added one is a backslash, while a slash already given
  // stays.
  const struct {
    const char* dir;
    std::string name;
    std::string posix;    // the file in the message elsewhere
    std::string windows;  // on Windows
  } cases[] = {
      {"sub", "m_0_0_0_0.txt", "sub/m_0_0_0_0.txt", "sub\\m_0_0_0_0.txt"},
      {"sub/", "m_0_0_0_0.txt", "sub/m_0_0_0_0.txt", "sub/m_0_0_0_0.txt"},
      {"./sub", "m_0_0_0_0.txt", "./sub/m_0_0_0_0.txt", "./sub\\m_0_0_0_0.txt"},
      {"sub", absolute, absolute, absolute},
#ifdef _WIN32
      {"sub\\", "m_0_0_0_0.txt", "", "sub\\m_0_0_0_0.txt"},
#endif
  };
  for (const auto& c : cases) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // imgcover reads it. Each case replaces the file_info.txt of the one before.
    std::ofstream(job.path() / "sub" / "file_info.txt") << job_file(300, 1, 0, {c.name});
    const CoverResult r = cover(job, {"--", c.dir});
#ifdef _WIN32
    const std::string file = c.windows;
#else
    const std::string file = c.posix;
#endif
    EXPECT_EQ(r.err, "imgcover: " + file + ": cannot be read: No such file or directory\n")
        << c.dir << " and " << c.name;
    EXPECT_EQ(r.status, 2);
  }
}

// The names file_info.txt and output.bin are refused without any message about dump files. Which
// files are dump files is known only from the job's list, so those refusals come after the lines
// of kMixedJobErr.
TEST(CoverOptions, NeverWritesAFileOfTheJob) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--png=file_info.txt"},
       "imgcover: file_info.txt: is the job's file_info.txt; imgcover writes no file of its job\n"},
      {{"--mapfile", "x/../output.bin"},
       "imgcover: x/../output.bin: is the job's output.bin; imgcover writes no file of its job\n"},
      {{"--mapfile=d_0_8_0_8.txt", "--format=csv"},
       std::string(kMixedJobErr) + "imgcover: d_0_8_0_8.txt: is a dump file of the job; not written\n"},
      {{"--png=x/../d_0_8_0_8.txt"},  // another name of the same file
       std::string(kMixedJobErr) +
           "imgcover: x/../d_0_8_0_8.txt: is a dump file of the job; not written\n"},
  };
  for (const auto& c : cases) {
    JobDir job;
    write_mixed_job(job);
    // The directory must exist for a path through "x/.." to resolve on POSIX systems.
    std::filesystem::create_directory(job.path() / "x");
    const std::string info = contents(job.path() / "file_info.txt");
    const std::string dump = contents(job.path() / "d_0_8_0_8.txt");
    const CoverResult r = cover(job, c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(contents(job.path() / "file_info.txt"), info);
    EXPECT_EQ(contents(job.path() / "d_0_8_0_8.txt"), dump);
    // The mixed job has no output.bin, so its name is refused even while there is no such file,
    // and the refused run must not have created it.
    EXPECT_FALSE(std::filesystem::exists(job.path() / "output.bin"));
  }
}

}  // namespace
}  // namespace imgrebuild::testing
