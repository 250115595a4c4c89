// imgcover's command line: options, usage errors, the job directory, the files it never writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/version.h"
#include "cover/app/flags.h"
#include "cover/app/plan.h"
#include "cover_fixture.h"

namespace imgrebuild::testing {
namespace {

// Runs imgcover on small jobs in directories of their own and compares its output, messages and
// exit status with exact text, so a change of wording in the program shows up here. Two tests ask
// make_plan for the Plan it builds from an argument array instead of running anything. Several
// tests start from write_mixed_job, whose job has problems with fixed messages, kMixedJobErr:
// whether these appear tells if a run got as far as reading the job. The last test takes a
// snapshot of the directory with tree_of, which reads files through contents, and compares it with
// the directory after the run.
std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// No job is written to the directory, so the help and the version have to come out with status 0
// without one.
TEST(CoverOptions, HelpAndVersion) {
  JobDir job;
  // The help made from the table of flags, as it reads: each flag's help in one column, after
  // two blanks where the flag is wider.
  const std::string help =
      "Usage: imgcover [OPTIONS] [JOBDIR...]\n"
      "\n"
      "Reads JOBDIR/file_info.txt (default: the current directory) and the dump files it\n"
      "names, as imgrebuild does, and accounts for every byte of the image: received,\n"
      "lacked, not covered by any entry, or in conflict. A stretch is the entries of one\n"
      "range, wherever they stand. Writes no file of the job. Several JOBDIRs (at most\n"
      "64) are several stations' jobs of one image, read in the order given into one\n"
      "account: a byte is received when any station received it.\n"
      "\n"
      "options:\n"
      "  --format=FORMAT  text (default): one row per stretch and the totals;\n"
      "                   json: one object; csv: one row per run of bytes of one state\n"
      "  --requests[=N]   instead of the report, the page ranges that hold every byte\n"
      "                   still wanted, \"SSC:SP-ESC:EP\" parted by blanks, at most N a\n"
      "                   line (default 32), none longer than 1273 pages\n"
      "  --packet-lists   with --requests: a line per stretch, \"SSC:SP-ESC:EP 3,15-17\"\n"
      "  --no-conflicts   with --requests: leave out the bytes in conflict\n"
      "  --budget=CHARS[,LINES]  with --requests: at most CHARS characters a line and\n"
      "                   LINES lines; a bare --requests then puts no number of\n"
      "                   ranges on a line; what does not fit is said on stderr\n"
      "  --join=PAGES     with --requests: join two ranges across at most PAGES\n"
      "                   received pages, which are asked for again (default 0)\n"
      "  --first=RANGES   with --requests: ask for the pages inside RANGES first,\n"
      "                   SSC:SP-ESC:EP parted by commas, in the order given\n"
      "  --domain=FILE    with --requests: judge and ask for only the finished (+)\n"
      "                   blocks of the GNU ddrescue mapfile FILE\n"
      "  --ledger=FILE    with --requests: leave out the pages asked for and not yet\n"
      "                   answered, ask last for those asked K times; append the\n"
      "                   lines asked for to FILE (one JSON line each)\n"
      "  --hold-off=SECONDS  with --ledger: how long an ask stays in flight while no\n"
      "                   new entry could answer it (default 3600)\n"
      "  --give-up=K      with --ledger: give up a page after K asks (default 3)\n"
      "  --drop-given-up  with --ledger: leave the given-up pages out altogether\n"
      "  --png=FILE       also write the coverage map, one cell per packet, as PNG\n"
      "  --mapfile=FILE   also write a GNU ddrescue mapfile of the image\n"
      "  --image=FILE     also write the image: the value the copies agree on or settled,\n"
      "                   the last copy in job order where a conflict stands, 0xFF where\n"
      "                   nothing was received\n"
      "  --keep-conflicts keep every byte whose copies disagree in conflict; by default\n"
      "                   a strict majority of its distinct copies (every pass, every\n"
      "                   station, whatever their ranges) settles it\n"
      "  --vote           accepted for older command lines: the copies settle by default\n"
      "  --expect=ALGO:HEX  the image's checksum as the device reports it (crc32:HEX or\n"
      "                   sha256:HEX): finished also needs the image to match it; a\n"
      "                   mismatch tries the values of the bytes in conflict\n"
      "  --requests-for=JOBDIR  with --requests: only what lies in that station's\n"
      "                   entries, for when stations are asked separately\n"
      "  --html=FILE      also write a page for a browser: totals, map, stretches,\n"
      "                   request lines, problems\n"
      "  --metrics=FILE   also write the totals for Prometheus (text format)\n"
      "  --request-lines=FILE  also write the request lines, as a bare --requests\n"
      "                   prints them (under --watch too)\n"
      "  --watch          survey again whenever a JOBDIR changes: a live\n"
      "                   view on a terminal, else one JSON object a line; every\n"
      "                   file above is rewritten after each survey; ends on\n"
      "                   SIGINT, SIGTERM or SIGHUP with the last survey's status\n"
      "  --interval=SECONDS  under --watch, at most one survey per SECONDS\n"
      "                   (default 1)\n"
      "  --settle=SECONDS under --watch, a last line without its line feed counts once\n"
      "                   its writer has closed the file (where the system tells) or\n"
      "                   the file has not changed for SECONDS (default 10)\n"
      "  --sync=SECONDS   under --watch, sync the files written to the disk at most\n"
      "                   once per SECONDS, and at the end (default 0: every time)\n"
      "  --until-finished under --watch, end with status 0 once the job is finished\n"
      "  --confine        for a job from elsewhere: read no file outside its JOBDIR\n"
      "                   (no absolute name, no .., no symbolic link out of it), nor a\n"
      "                   dump file larger than its packets take\n"
      "  -h, --help       print this text and exit\n"
      "  --version        print the version, the copyright and the licence and exit\n"
      "Options also take the form --name VALUE, except --requests.\n"
      "\n"
      "Exit status: 0 finished (every image byte received, none in conflict) and no\n"
      "problem, 1 bytes lacked, not covered or in conflict, 2 a problem with the job\n"
      "(messages on standard error) or bad usage, 3 with --requests --ledger: every\n"
      "byte still wanted lies in pages given up.\n"
      "\n";
  // Compares the table's text by itself first; the runs below expect the same text with two
  // closing lines. A mismatch here points at the flags, one only below at what the program prints
  // around them.
  EXPECT_EQ(cover::usage_text(), help);
  const std::string usage =
      help + "Report problems through " + kReportTo + ".\nThe manual: imgcover(1)\n";
  ASSERT_EQ(usage.rfind("Usage: imgcover [OPTIONS] [JOBDIR...]\n", 0), 0u) << usage;
  // The number comes from kVersion, so a new release needs no change here, while the lines after
  // it are fixed text.
  const std::string version =
      "imgcover " + std::string(kVersion) +
      "\n"
      "Copyright (C) 2026 the imgrebuild authors\n"
      "License MIT: the MIT licence <https://opensource.org/licenses/MIT>.\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n";
  const struct {
    std::vector<std::string> args;
    // A reference, so usage and version must outlive the table; both are locals declared before
    // it.
    const std::string& out;
  } cases[] = {
      {{"--help"}, usage},
      {{"-h"}, usage},
      {{"--version"}, version},
      {{"--format=csv", "-h", "no-such-dir"}, usage},
  };
  // In the last case the help wins although the command line also names a directory that is not
  // there: no message, and status 0.
  for (const auto& c : cases) {
    const CoverResult r = cover(job, c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
    EXPECT_EQ(r.status, 0) << c.args[0];
  }
  // After "--" a "-h" is a JOBDIR, here one that is not there.
  EXPECT_EQ(cover(job, {"--", "-h"}).err,
            "imgcover: -h" + kSep + "file_info.txt: cannot be read: No such file or directory\n");
}

// A number after a bare --requests is a JOBDIR, as the help says; when no such directory is
// there, the run says how to give the number, and reads nothing.
TEST(CoverOptions, ANumberAfterABareRequestsThatNamesNoDirectoryGetsAHint) {
  JobDir job;
  // The mixed job lies in the current directory and would add messages of its own, so an error
  // text of the hint alone shows that no job was read.
  write_mixed_job(job);
  const std::string hint =
      "imgcover: 8: no such job directory; for 8 ranges a line write --requests=8\n"
      "Try 'imgcover --help'.\n";
  // In place of any other usage error: eight more names, as if the 8 were a JOBDIR, or an
  // unknown option after it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--requests", "8"},
        {"--requests", "8", "."},
        {"--requests", ".", "--requests", "8"},
        {"--requests", "8", "a", "b", "c", "d", "e", "f", "g", "h"},
        {"--requests", "8", "--no-such-option"}}) {
    // With no directory "8" in place, the hint has to win over the errors that would come later on
    // the line, such as the unknown option.
    const CoverResult r = cover(job, args);
    EXPECT_EQ(r.err, hint) << args.size();
    EXPECT_EQ(r.out, "") << args.size();
    EXPECT_EQ(r.status, 2) << args.size();
  }
  // A directory of that name is a JOBDIR, as are digits elsewhere or after "--".
  std::filesystem::create_directory(job.path() / "8");
  // A job of 100 bytes with no entries: nothing covers the image, so the one page that holds bytes
  // 0 to 99 is asked for as 0:0-0:0. The empty error text below shows that "8" was now taken as a
  // directory.
  job.write("8/file_info.txt", job_file(100, 0, 0, {}));
  const CoverResult eight = cover(job, {"--requests", "8"});
  EXPECT_EQ(eight.err, "");
  EXPECT_EQ(eight.out, "0:0-0:0\n");
  // The directory "8" now exists and counts as the first JOBDIR. With d1 to d63 that makes 64, so
  // d64 is the 65th and the one refused.
  std::vector<std::string> too_many = {"--requests", "8"};
  for (int k = 1; k <= 64; ++k) too_many.push_back("d" + std::to_string(k));
  EXPECT_EQ(cover(job, too_many).err,
            "imgcover: at most 64 JOBDIRs may be given, not also 'd64'\nTry 'imgcover --help'.\n");
  // The number of ranges is already given with the equals sign, so the 9 is an ordinary JOBDIR:
  // the message is about its missing file_info.txt and no hint appears.
  EXPECT_EQ(cover(job, {"--requests=8", "9"}).err,
            "imgcover: 9" + kSep + "file_info.txt: cannot be read: No such file or directory\n");
  // After "--" the digits are a name as well, even though a bare --requests stands before them.
  EXPECT_EQ(cover(job, {"--requests", "--", "9"}).err,
            "imgcover: 9" + kSep + "file_info.txt: cannot be read: No such file or directory\n");
}

// A very long file name is shown by its first and last part, and the reason follows whole.
TEST(CoverOptions, AVeryLongFileNameIsShortenedInAMessageNeverTheReason) {
#ifdef _WIN32
  GTEST_SKIP() << "the system's reason for a name too long differs on Windows";
#endif
  JobDir job;
  write_mixed_job(job);
  // 5000 characters in one path component, 1 + 4998 + 1, far past what common file systems allow,
  // so opening the file fails with the system's own reason. The first and last letters differ from
  // the filling so that both ends can be recognised in the message.
  const std::string name = "a" + std::string(4998, 'x') + "z";
  const CoverResult r = cover(job, {"--png=" + name});
  // What remains of the name is 96 characters from each end, an "a" and 95 x, then 95 x and the
  // "z", with three dots between: 195 in place of 5000. The job's own messages come first, as the
  // map is written after the survey.
  EXPECT_EQ(r.err, std::string(kMixedJobErr) + "imgcover: a" + std::string(95, 'x') + "..." +
                       std::string(95, 'x') + "z: cannot be written: File name too long\n");
  EXPECT_EQ(r.status, 2);
}

// Each command line runs against the mixed job, yet the error text must hold the usage message
// alone and the output must be empty. That shows the refusal comes before the job is read.
TEST(CoverOptions, BadUsageIsStatus2WithAHint) {
  // Some cases sit right at a limit. The sha256 value has 63 letters a and a g, 64 in all, so its
  // length is right and only the digit can be refused; the crc32 value has 7 digits where 8 are
  // needed. For --interval, 86400.001 is just past the largest value. Where two outputs share a
  // name, the message has an order of its own: --image=m given before --png m still reads "--png
  // and --image".
  const struct {
    std::vector<std::string> args;
    // Only the part between the program's name and the closing hint line; the loop adds both, so a
    // change to either is made in one place.
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--pngx=a"}, "unknown option '--pngx=a'"},
      {{"--format=xml"}, "--format takes text, json or csv, not 'xml'"},
      {{"--format"}, "option --format needs a value"},
      {{"--metrics"}, "option --metrics needs a value"},
      {{"--requests", "--ledger="}, "--ledger needs a file name"},
      {{"--requests", "--requests-for="}, "--requests-for needs a JOBDIR"},
      {{"--requests=0"}, "--requests takes a number of ranges from 1 to 1000000, not '0'"},
      {{"--requests=2x"}, "--requests takes a number of ranges from 1 to 1000000, not '2x'"},
      {{"--requests", "--format=csv"},
       "--requests prints its lines instead of a report: give it without --format"},
      {[] {
         // Built by a lambda, as 65 names are too many to write out. The test creates none of
         // these directories, and the one expected message is about the 65th, so the limit is
         // applied before any of them is opened.
         std::vector<std::string> dirs = {"--requests"};
         for (int k = 1; k <= 65; ++k) dirs.push_back("d" + std::to_string(k));
         return dirs;
       }(),
       "at most 64 JOBDIRs may be given, not also 'd65'"},
      {{"--requests-for=a", "a"},
       "--requests-for picks the request lines: give it with --requests"},
      {{"--requests", "--requests-for=b", "a", "./c/"},
       "--requests-for names 'b', which is none of the JOBDIRs given"},
      {{"--image=m", "--png", "m"}, "--png and --image name the same file"},
      {{"--png="}, "--png needs a file name"},
      {{"--png=m", "--mapfile", "m"}, "--png and --mapfile name the same file"},
      {{"--packet-lists"}, "--packet-lists shapes the request lines: give it with --requests"},
      {{"--no-conflicts", "--format=csv"},
       "--no-conflicts shapes the request lines: give it with --requests"},
      {{"--watch", "--requests-for=a", "a", "b"},
       "--requests-for picks the request lines: give it with --requests"},
      {{"--html=p", "--metrics=p"}, "--html and --metrics name the same file"},
      {{"--mapfile=p", "--metrics", "p"}, "--mapfile and --metrics name the same file"},
      {{"--html="}, "--html needs a file name"},
      {{"--expect=md5:00"}, "--expect: unknown algorithm 'md5' (crc32 or sha256)"},
      {{"--expect=crc32"}, "--expect wants ALGO:HEX (crc32:HEX or sha256:HEX)"},
      {{"--expect=crc32:1234567"}, "--expect: crc32 wants 8 hex digits"},
      {{"--expect=sha256:" + std::string(63, 'a') + "g"},
       "--expect: '" + std::string(63, 'a') + "g' is not hexadecimal"},
      {{"--metrics="}, "--metrics needs a file name"},
      {{"--watch", "--request-lines="}, "--request-lines needs a file name"},
      {{"--metrics=r", "--request-lines", "r"}, "--metrics and --request-lines name the same file"},
      {{"--interval=2"}, "--interval needs --watch"},
      {{"--settle", "5"}, "--settle needs --watch"},
      {{"--watch", "--settle=1e3"},
       "--settle takes seconds from 0 to 86400 (at most 3 decimals), not '1e3'"},
      {{"--sync=60"}, "--sync needs --watch"},
      {{"--watch", "--sync=-1"},
       "--sync takes seconds from 0 to 86400 (at most 3 decimals), not '-1'"},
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
    // A new job directory for each case, so that nothing a run might leave behind can change the
    // result of the next one.
    JobDir job;
    write_mixed_job(job);
    const CoverResult r = cover(job, c.args);
    // The whole text is compared, not a part of it, so a second message after the first would fail
    // the case too.
    EXPECT_EQ(r.err, "imgcover: " + c.message + "\nTry 'imgcover --help'.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
}

// Looks at the Plan instead of running the program, because a run under --watch goes on until a
// signal ends it. The directories a and b are not created: the plan is made without them.
TEST(CoverOptions, WatchTakesSeveralStationsAndTheVote) {
  cover::Plan plan;
  // The array has no closing null pointer, so the count of 6 passed to make_plan, program name
  // included, has to match its length.
  const char* argv[] = {"imgcover", "--watch", "--vote", "--image=i.bin", "a", "b"};
  // An empty string means that the command line was accepted.
  EXPECT_EQ(cover::make_plan(6, argv, plan), "");
  EXPECT_TRUE(plan.watch.on && plan.survey.vote);
  // Names that follow the options are kept in the order given, which is also the order in which
  // the stations are read.
  EXPECT_EQ(plan.survey.job_dirs, (std::vector<std::string>{"a", "b"}));
  // The outputs are indexed by kind, so the enumerator has to be cast to its number.
  EXPECT_EQ(plan.outputs[static_cast<int>(cover::OutputKind::kImage)], "i.bin");
}

// Seconds become whole milliseconds, and missing decimals count as zeros: "2.5" is 2 * 1000 + 500
// = 2500, and "007.010" is 7 * 1000 + 10 = 7010, its leading zeros ignored. A point with nothing
// after it is accepted, as "10." shows, while the usage test refuses ".5", which has no digit
// before it. 86400 itself is still allowed.
TEST(CoverOptions, IntervalInSecondsWithUpToThreeDecimals) {
  const struct {
    const char* value;
    std::int64_t ms;
  } cases[] = {{"0", 0},        {"1", 1000},    {"2.5", 2500},       {"0.25", 250},
               {"1.125", 1125}, {"10.", 10000}, {"86400", 86400000}, {"007.010", 7010}};
  for (const auto& c : cases) {
    // A new Plan for each value, so that an interval left from the case before cannot pass for the
    // one expected.
    cover::Plan plan;
    // Kept in a named string because argv holds only a pointer into it, which must stay valid
    // until make_plan returns.
    const std::string arg = std::string("--interval=") + c.value;
    const char* argv[] = {"imgcover", "--watch", arg.c_str()};
    EXPECT_EQ(cover::make_plan(3, argv, plan), "") << c.value;
    EXPECT_EQ(plan.watch.interval_ms, c.ms) << c.value;
    EXPECT_TRUE(plan.watch.on);
  }
}

// Runs each command line in both spellings on one job and wants the same output and status from
// both.
TEST(CoverOptions, ValuesGivenWithOrWithoutEquals) {
  // Each row is a pair of argument lists, the form with the equals sign first. The loop reads the
  // format from the first argument of that form, so --format=json has to stand there to be
  // recognised.
  const std::vector<std::string> forms[][2] = {
      {{"--format=json"}, {"--format", "json"}},
      {{"--mapfile=m.txt", "--format=csv"}, {"--mapfile", "m.txt", "--format", "csv"}},
  };
  for (const auto& pair : forms) {
    JobDir job;
    write_mixed_job(job);
    const CoverResult a = cover(job, pair[0]);
    const CoverResult b = cover(job, pair[1]);
    // Comparing the two outputs alone would also pass if both spellings were ignored and printed
    // the text report. The first character rules that out: JSON opens with a brace and the csv
    // header with a k.
    EXPECT_EQ(a.out.substr(0, 1), pair[0][0] == "--format=json" ? "{" : "k");
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.status, b.status);
  }
  // A new directory, so the mapfile looked at below can only come from the run with the value as a
  // separate argument.
  JobDir job;
  write_mixed_job(job);
  (void)cover(job, {"--mapfile", "m.txt"});
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // file begins with that text.
  EXPECT_EQ(contents(job.path() / "m.txt").rfind("# Mapfile. Created by imgcover", 0), 0u);
}

// Covers how the two names are joined in a message.
TEST(CoverOptions, FilesAreNamedAsTheJobDirectoryWasGiven) {
  // The job in "sub" names one dump file, which is missing: the message names it joined to the
  // job directory as given, as imgrebuild joins them, or alone when it names a file by itself.
  const JobDir job{NoUnderscore{}};
  std::filesystem::create_directory(job.path() / "sub");
  // Takes in the path of the test directory, so the job names its dump file in full. The joined
  // name must then be this one alone, without "sub" before it.
  const std::string absolute = (job.path() / "sub" / "m_0_0_0_0.txt").string();
  // A separator is added only where the directory does not already end in one: "sub" and "sub/"
  // both give sub/m_0_0_0_0.txt, never two slashes. The rest of the directory stays as typed, so
  // "./sub" keeps its dot. On Windows the separator added is a backslash, while a slash that was
  // typed stays a slash.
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
    // Replaces the job file of the case before. The stream is a temporary that closes at the end
    // of this statement, so the text is in the file before imgcover reads it.
    std::ofstream(job.path() / "sub" / "file_info.txt") << job_file(300, 1, 0, {c.name});
    const CoverResult r = cover(job, {"--", c.dir});
#ifdef _WIN32
    const std::string file = c.windows;
#else
    const std::string file = c.posix;
#endif
    EXPECT_EQ(r.err, "imgcover: " + file + ": cannot be read: No such file or directory\n")
        << c.dir << " and " << c.name;
    // A dump file that cannot be read is a problem with the job, hence 2 and not the 1 of bytes
    // that are merely lacked.
    EXPECT_EQ(r.status, 2);
  }
}

// Every file and link under `dir`, with its bytes or its target: what a run leaves unchanged.
std::map<std::string, std::string> tree_of(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  // A sorted map keyed by the path relative to dir, so two snapshots compare equal whatever order
  // the system lists the files in.
  std::map<std::string, std::string> tree;
  // By default the iterator does not descend into links to directories, so a link cannot lead the
  // walk out of dir.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).generic_string();
    // Has to be asked first: is_directory and the reading of contents both follow links, so a link
    // would otherwise be recorded as whatever it points to, and its replacement by a plain copy
    // would go unseen.
    if (e.is_symlink()) {
      tree[name] = "link to " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      // Recorded although there are no bytes to compare, so that a directory made by a run shows
      // up even when it is empty.
      tree[name] = "directory";
    } else {
      // The prefix keeps a file whose bytes happen to read "directory" apart from a real one. A
      // file with two hard links is listed under both names, so a write through either changes
      // both entries.
      tree[name] = "bytes:" + contents(e.path());
    }
  }
  return tree;
}

// No output may be a file that the job reads, the image that imgrebuild writes, or another
// output: whether it exists or not, under any name (another spelling, a link, a hard link), a
// message names the output and that file, nothing is written, and the status is 2. The job's
// files are compared before the job is read, the dump files as the job names them.
TEST(CoverOptions, NeverWritesAFileOfTheJobNorOneOutputTwice) {
  namespace fs = std::filesystem;
  using Prepare = void (*)(const JobDir&);
  // For cases that need no more than the mixed job and the directory x. The lambdas capture
  // nothing, which is what lets them convert to the plain function pointer Prepare; whatever they
  // need comes through the job argument.
  const Prepare nothing = [](const JobDir&) {};
  const std::string none = "imgcover writes no file of its job\n";
  // Names the job directory as ".", so it fits the cases that give no JOBDIR. The case with x as a
  // second directory writes out its own text.
  const std::string unknown =
      "lies in the job directory ., whose file_info.txt cannot be read whole: its dump files "
      "are not known; nothing is written\n";
  // Cases with two outputs often pair a refused name with a harmless one, such as map.png. The
  // harmless file must not appear either: one refusal stops all the writing.
  const struct {
    const char* what;
    Prepare prepare;
    std::vector<std::string> args;  // "@" stands for the job directory's absolute path
    // Shows how far the run got. Text that starts with kMixedJobErr means that the job was read
    // before the refusal, as the names of dump files are known only then. For the ledger that is a
    // dump file two notes come even earlier: the ledger is read before the job, and its first two
    // lines hold no record.
    std::string err;
    // Defaults to false, so only the cases that make links need to give it.
    bool links = false;  // needs links, which a Windows test does not make
  } cases[] = {
      {"the job file",
       nothing,
       {"--png=file_info.txt"},
       "imgcover: file_info.txt: is the job's file_info.txt; " + none},
      {"output.bin, absent, another spelling",
       nothing,
       {"--mapfile", "x/../output.bin"},
       "imgcover: x/../output.bin: is the job's output.bin; " + none},
      {"output.bin, absent, by its absolute path",
       nothing,
       {"--png=@/output.bin"},
       "imgcover: @/output.bin: is the job's output.bin; " + none},
      {"a hard link of the job file",
       [](const JobDir& job) {
         // A hard link is a second name for the same file, with no target to follow, so comparing
         // resolved paths cannot find it; the files themselves have to be compared.
         fs::create_hard_link(job.path() / "file_info.txt", job.path() / "hl");
       },
       {"--mapfile=hl"},
       "imgcover: hl: is the job's file_info.txt; " + none,
       true},
      {"a symbolic link to the job file",
       [](const JobDir& job) { fs::create_symlink("file_info.txt", job.path() / "sl"); },
       {"--format=json", "--png=sl"},
       "imgcover: sl: is the job's file_info.txt; " + none,
       true},
      {"a hard link of output.bin",
       [](const JobDir& job) {
         // A hard link needs a file to point at, and the mixed job comes without an output.bin, so
         // one is written first.
         job.write("output.bin", "image");
         fs::create_hard_link(job.path() / "output.bin", job.path() / "x" / "ob");
       },
       {"--png=map.png", "--mapfile=x/ob"},
       "imgcover: x/ob: is the job's output.bin; " + none,
       true},
      {"the job file of a job directory given",
       nothing,
       {"--png=./x/../file_info.txt", "x/.."},
       "imgcover: ./x/../file_info.txt: is the job's file_info.txt; " + none},
      {"one output twice, absent",
       nothing,
       {"--png=same", "--mapfile=./same"},
       "imgcover: ./same: is the same file as --png=same; nothing is written\n"},
      {"one output twice, by its absolute path",
       nothing,
       {"--mapfile=@/same", "--png=x/../same"},
       "imgcover: @/same: is the same file as --png=x/../same; nothing is written\n"},
      {"one output and a hard link of it",
       [](const JobDir& job) {
         // Here the output already exists under two names, neither of which spells the other. The
         // old bytes must still be there after the run.
         job.write("same", "old");
         fs::create_hard_link(job.path() / "same", job.path() / "same2");
       },
       {"--png=same", "--mapfile=same2"},
       "imgcover: same2: is the same file as --png=same; nothing is written\n",
       true},
      {"one output and a symbolic link to it",
       [](const JobDir& job) {
         job.write("same", "old");
         // A relative target is resolved from the directory that holds the link, so "../same" seen
         // from x is the file written above. The link is given as --png and the file itself as
         // --mapfile.
         fs::create_symlink("../same", job.path() / "x" / "sl");
       },
       {"--png=x/sl", "--mapfile=same"},
       "imgcover: same: is the same file as --png=x/sl; nothing is written\n",
       true},
      {"a dump file",
       nothing,
       {"--mapfile=d_0_8_0_8.txt", "--format=csv"},
       std::string(kMixedJobErr) +
           "imgcover: d_0_8_0_8.txt: is the job's dump file d_0_8_0_8.txt; nothing is written\n"},
      {"a dump file, another spelling",
       nothing,
       {"--png=x/../d_0_8_0_8.txt"},
       std::string(kMixedJobErr) + "imgcover: x/../d_0_8_0_8.txt: is the job's dump file "
                                   "d_0_8_0_8.txt; nothing is written\n"},
      {"a dump file that is missing",
       nothing,
       {"--png=map.png", "--mapfile=@/c_0_4_0_5.txt"},
       std::string(kMixedJobErr) + "imgcover: @/c_0_4_0_5.txt: is the job's dump file "
                                   "c_0_4_0_5.txt; nothing is written\n"},
      {"a hard link of a dump file",
       [](const JobDir& job) {
         // Gives a dump file of the mixed job a second name in x. The mapfile's name is free, yet
         // map.txt must not be created.
         fs::create_hard_link(job.path() / "a_0_0_0_3.txt", job.path() / "x" / "dl");
       },
       {"--png=x/dl", "--mapfile=map.txt"},
       std::string(kMixedJobErr) +
           "imgcover: x/dl: is the job's dump file a_0_0_0_3.txt; nothing is written\n",
       true},
      // A job file that cannot be read whole: the dump files its lines name, past numfile too,
      // and, since not every one of them may be known, any file of its directory.
      {"a dump file, the header unread",
       [](const JobDir& job) {
         job.write("file_info.txt", "job\nimagesize 3000\nnumfile five\nSC_S 0\nd_0_8_0_8.txt\n");
       },
       {"--html=x/../d_0_8_0_8.txt"},
       "imgcover: file_info.txt: line 3: no value (write a label, a blank and a decimal "
       "number)\nimgcover: x/../d_0_8_0_8.txt: is the job's dump file d_0_8_0_8.txt; nothing is "
       "written\n"},
      {"a new file in the job directory, the header unread",
       [](const JobDir& job) { job.write("file_info.txt", "job\nimagesize 3000\n"); },
       {"--metrics=m.prom"},
       "imgcover: file_info.txt: line 3: no value (write a label, a blank and a decimal "
       "number)\nimgcover: m.prom: " +
           unknown},
      {"a new file in the job directory, an entry line missing",
       [](const JobDir& job) {
         job.write("file_info.txt", job_file(3000, 2, 0, {"d_0_8_0_8.txt"}));
       },
       {"--png=x/../new.png", "--format=json"},
       "imgcover: file_info.txt: line 6: entry line missing (numfile is 2); the survey ends "
       "here\nimgcover: x/../new.png: " +
           unknown},
      {"a new file in the second job directory, which has no file_info.txt",
       nothing,
       {"--mapfile=x/m.txt", "--format=csv", ".", "x"},
       "imgcover: ." + kSep +
           "c_0_4_0_5.txt: cannot be read: No such file or directory\n"
           "imgcover: ." +
           kSep +
           "bad_0_9.txt: range refused: a range number is missing "
           "(PREFIX_SSC_SP_ESC_EP)\nimgcover: x" +
           kSep +
           "file_info.txt: cannot be read: No such file or directory\n"
           "imgcover: x/m.txt: lies in the job directory x, whose file_info.txt cannot be read "
           "whole: its dump files are not known; nothing is written\n"},
      {"a ledger that is a dump file",
       nothing,
       {"--requests", "--ledger=d_0_8_0_8.txt"},
       "imgcover: note: d_0_8_0_8.txt: line 1: no record; skipped\n"
       "imgcover: note: d_0_8_0_8.txt: line 2: no record; skipped\n" +
           std::string(kMixedJobErr) +
           "imgcover: d_0_8_0_8.txt: is the job's dump file d_0_8_0_8.txt; nothing is written\n"},
      {"a ledger that is another output",
       nothing,
       {"--requests", "--ledger=led", "--png=./led"},
       "imgcover: led: is the same file as --png=./led; nothing is written\n"},
      {"a dump file named past numfile",
       [](const JobDir& job) {
         job.write("file_info.txt", job_file(3000, 1, 0, {"a_0_0_0_3.txt", "d_0_8_0_8.txt"}));
       },
       {"--image=d_0_8_0_8.txt", "--format=csv"},
       "imgcover: note: file_info.txt: 1 line past numfile, the first line 6: no entry reads "
       "them\nimgcover: d_0_8_0_8.txt: is the job's dump file d_0_8_0_8.txt; nothing is "
       "written\n"},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    if (c.links) continue;  // said once below
#endif
    JobDir job;
    write_mixed_job(job);
    // Made for every case: paths such as x/../output.bin need it to resolve, some links are put in
    // it, and it serves as a job directory without a file_info.txt.
    fs::create_directory(job.path() / "x");
    // Runs after the mixed job is written, so that it can replace files of that job or link to
    // them, and before the snapshot, so that its own changes do not count as the program's.
    c.prepare(job);
    const std::string at = job.path().string();
    std::vector<std::string> args;
    for (std::string arg : c.args) {
      // The directory's path is known only now, so the table holds a placeholder. The argument is
      // a copy, which leaves the table as it was, and one replacement is enough as no argument has
      // more than one "@".
      if (const auto p = arg.find('@'); p != std::string::npos) arg.replace(p, 1, at);
      args.push_back(arg);
    }
    std::string err = c.err;
    // Messages repeat a name as it was typed, so the expected text needs the same path wherever
    // the argument had it.
    for (std::size_t p; (p = err.find('@')) != std::string::npos;) err.replace(p, 1, at);
    // Taken last before the run, with links and prepared files in place.
    const auto before = tree_of(job.path());
    const CoverResult r = cover(job, args);
    EXPECT_EQ(r.err, err) << c.what;
    EXPECT_EQ(r.status, 2) << c.what;
    // Covers both halves of the promise: the files of the job keep their bytes, and no output,
    // ledger or temporary file is left behind, also where the refusal comes only after the job was
    // read.
    EXPECT_EQ(tree_of(job.path()), before) << c.what;
  }
#ifdef _WIN32
  std::cout << "note: the cases with links are left out: the test does not make them on Windows\n";
#endif
}

}  // namespace
}  // namespace imgrebuild::testing
