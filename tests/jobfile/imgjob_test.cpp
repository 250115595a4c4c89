// imgjob: entries added where a run reads them, names refused with nothing written, and a check
// that finds what a run would refuse or skip.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "job_fixture.h"
#include "jobfile/run.h"

namespace imgrebuild::testing {
namespace {

#ifdef _WIN32
// Messages name files under the job directory with the platform's separator, so the expected texts
// are built from this constant.
const std::string kSep = "\\";
#else
const std::string kSep = "/";
#endif

// The two streams are kept apart because the tests check which one carries a text: what check
// finds goes to out, what add refuses goes to err.
struct JobResult {
  int status;
  std::string out;
  std::string err;
};

// Calls the tool in-process with "imgjob" as argv[0] and the scratch directory as its last
// argument, so no test depends on the current directory. The pointers in argv refer to the strings
// of args, which outlive the call.
JobResult imgjob(const JobDir& job, const std::vector<std::string>& args) {
  std::vector<const char*> argv{"imgjob"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  JobResult r;
  r.status =
      jobfile::run(static_cast<int>(argv.size()), argv.data(), out, err, job.path().string());
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The names in `dir` other than the job file, its lock and the dump files `kept`.
std::vector<std::string> strays(const JobDir& job, const std::vector<std::string>& kept) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(job.path())) {
    const std::string name = e.path().filename().string();
    // The lock file may stay behind after a command, so it does not count as a stray.
    if (name == "file_info.txt" || name == "file_info.txt.lock") continue;
    bool known = false;
    for (const std::string& k : kept) known = known || k == name;
    if (!known) found.push_back(name);
  }
  return found;
}

// Each case compares the whole job file after an add, so a change to any byte outside the count
// and the new lines fails. In "files  +1kB x" only "+1" is replaced, giving "files  2kB x" with
// both blanks and the tail kept. A numfile of -2 counts as 0 entries: adding one name makes it 1,
// and the new line goes directly below the header, before the line that was never read.
TEST(ImgJobAdd, EntriesGoRightAfterTheLastEntryReadAndEveryOtherByteStays) {
  const struct {
    const char* what;
    std::string before;
    std::vector<std::string> names;
    std::string after;
  } cases[] = {
      {"two names after the one entry",
       "t\nimagesize 512\nnumfile 1\nSC_S 0\na_0_0_0_0.txt\n",
       {"b_0_1_0_1.txt", "c_0_0_0_1.txt"},
       "t\nimagesize 512\nnumfile 3\nSC_S 0\na_0_0_0_0.txt\nb_0_1_0_1.txt\nc_0_0_0_1.txt\n"},
      {"a line past numfile stays past it",
       "t\nimagesize 512\nnumfile 1\nSC_S 0\na_0_0_0_0.txt\nskipped_0_0_0_0.txt\n",
       {"b_0_1_0_1.txt"},
       "t\nimagesize 512\nnumfile 2\nSC_S 0\na_0_0_0_0.txt\nb_0_1_0_1.txt\nskipped_0_0_0_0.txt\n"},
      {"CR LF line ends",
       "t\r\nimagesize 512\r\nnumfile 1\r\nSC_S 0\r\na_0_0_0_0.txt\r\n",
       {"b_0_1_0_1.txt"},
       "t\r\nimagesize 512\r\nnumfile 2\r\nSC_S 0\r\na_0_0_0_0.txt\r\nb_0_1_0_1.txt\r\n"},
      {"the label, the sign and what follows the number",
       "t\nimagesize 512\nfiles  +1kB x\nSC_S 0\na_0_0_0_0.txt\n",
       {"b_0_1_0_1.txt"},
       "t\nimagesize 512\nfiles  2kB x\nSC_S 0\na_0_0_0_0.txt\nb_0_1_0_1.txt\n"},
      {"no line feed at the end",
       "t\nimagesize 512\nnumfile 0\nSC_S 0",
       {"b_0_1_0_1.txt"},
       "t\nimagesize 512\nnumfile 1\nSC_S 0\nb_0_1_0_1.txt\n"},
      {"numfile below 0 reads none",
       "t\nimagesize 512\nnumfile -2\nSC_S 0\na_0_0_0_0.txt\n",
       {"b_0_1_0_1.txt"},
       "t\nimagesize 512\nnumfile 1\nSC_S 0\nb_0_1_0_1.txt\na_0_0_0_0.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JobDir job;
    job.write("file_info.txt", c.before);
    std::vector<std::string> args{"add"};
    // All three dumps exist in every case, since add refuses a name whose dump file cannot be
    // read; the list of expected files can then be the same for all cases.
    for (const char* dump : {"a_0_0_0_0.txt", "b_0_1_0_1.txt", "c_0_0_0_1.txt"}) {
      job.write(dump, packet(0xC0, 0));
    }
    args.insert(args.end(), c.names.begin(), c.names.end());
    const JobResult r = imgjob(job, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(job.path() / "file_info.txt"), c.after);
    // Anything else in the directory would be a leftover of rewriting the job file.
    EXPECT_EQ(strays(job, {"a_0_0_0_0.txt", "b_0_1_0_1.txt", "c_0_0_0_1.txt"}),
              std::vector<std::string>{});
  }
}

// The first pass lacks packet 1 of packets 0 to 3 and the added pass holds just that one. A loss
// of 0 therefore shows that the run used the new entry, not merely that it listed it.
TEST(ImgJobAdd, ARunReadsTheAddedPass) {
  JobDir job;
  job.write("file_info.txt", job_file(512, 1, 0, {"a_0_0_0_1.txt"}));
  job.write("a_0_0_0_1.txt", packet(0xC0, 0) + packet(0xC0, 2) + packet(0xC0, 3));
  job.write("a2_0_0_0_1.txt", packet(0xC0, 1));
  ASSERT_EQ(imgjob(job, {"add", "a2_0_0_0_1.txt"}).status, 0);
  const RunResult run = job.run("\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.transcript.find("na=a2_0_0_0_1.txt\r\n"), std::string::npos) << run.transcript;
  EXPECT_NE(run.transcript.find("loss num = 0."), std::string::npos) << run.transcript;
}

TEST(ImgJobAdd, ARefusedNameOrJobWritesNothing) {
  const std::string job_text = job_file(512, 1, 1, {"a_1_0_1_0.txt"});
  const struct {
    const char* what;
    std::string job;
    std::vector<std::string> names;
    std::string message;  // after "imgjob: DIR/"
  } cases[] = {
      {"no range",
       job_text,
       {"plain.txt"},
       "plain.txt: range refused: a range number is missing (PREFIX_SSC_SP_ESC_EP)"},
      {"too many pages",
       job_text,
       {"long_1_0_3_0.txt"},
       "long_1_0_3_0.txt: range refused: 2049 pages, more than 1273"},
      {"before SC_S",
       job_text,
       {"early_0_0_0_0.txt"},
       "early_0_0_0_0.txt: range refused: it begins before sector SC_S"},
      {"no dump file", job_text, {"gone_1_0_1_0.txt"}, "gone_1_0_1_0.txt: cannot be read: "},
      {"a directory", job_text, {"dir_1_0_1_0"}, "dir_1_0_1_0: cannot be read: "},
      {"listed already",
       job_text,
       {"a_1_0_1_0.txt"},
       "a_1_0_1_0.txt: is listed already, as entry 0 'a_1_0_1_0.txt'"},
      {"listed already under another name",
       job_text,
       {"./a_1_0_1_0.txt"},
       "./a_1_0_1_0.txt: is listed already, as entry 0 'a_1_0_1_0.txt'"},
      {"given twice",
       job_text,
       {"b_1_0_1_0.txt", "b_1_0_1_0.txt"},
       "b_1_0_1_0.txt: is given twice"},
      {"a line feed", job_text, {"b_1_0_1_0.txt\nx"}, "a name with a line feed is no entry line"},
      {"a carriage return at the end",
       job_text,
       {"b_1_0_1_0.txt\r"},
       "a name that ends in a carriage return loses it in the job file"},
      {"a name that a line cuts",
       job_text,
       {"b_1_0_1_0" + std::string(1990, 'x')},
       "a name of more than 1998 characters is cut in the job file"},
      {"fewer entry lines than numfile",
       job_file(512, 3, 1, {"a_1_0_1_0.txt"}),
       {"b_1_0_1_0.txt"},
       "file_info.txt: numfile is 3 but 1 entry lines follow; set numfile first"},
      {"no SC_S",
       "t\nimagesize 512\nnumfile 1\n",
       {"b_1_0_1_0.txt"},
       "file_info.txt: line 4: no value (write a label, a blank and a decimal number)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JobDir job;
    job.write("file_info.txt", c.job);
    job.write("a_1_0_1_0.txt", packet(0xC0, 0));
    job.write("b_1_0_1_0.txt", packet(0xC0, 0));
    // The directory's name carries a valid range, so the refusal comes from reading it and not
    // from its name.
    std::filesystem::create_directory(job.path() / "dir_1_0_1_0");
    // A valid name goes first, so that a refusal further on has something it must hold back.
    std::vector<std::string> args{"add", "b_1_0_1_0.txt"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    // Cases that begin with this same name drop the leading copy; otherwise they would give the
    // name once more than they intend, and a repeated name is refused for that alone.
    if (c.names.front() == "b_1_0_1_0.txt") args.erase(args.begin() + 1);
    const JobResult r = imgjob(job, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // rfind() with position 0 matches only at the start, so this checks the prefix of the message.
    EXPECT_EQ(r.err.rfind("imgjob: " + job.path().string() + kSep, 0), 0u) << r.err;
    EXPECT_EQ(read_file(job.path() / "file_info.txt"), c.job);
    EXPECT_EQ(strays(job, {"a_1_0_1_0.txt", "b_1_0_1_0.txt", "dir_1_0_1_0"}),
              std::vector<std::string>{});
  }
}

#ifndef _WIN32
// The two names differ and neither is a symbolic link, so comparing paths cannot reveal the
// duplicate; the identity of the file itself has to.
TEST(ImgJobAdd, AHardLinkOfAnEntrysDumpIsListedAlready) {
  JobDir job;
  job.write("file_info.txt", job_file(512, 1, 0, {"a_0_0_0_0.txt"}));
  job.write("a_0_0_0_0.txt", packet(0xC0, 0));
  std::filesystem::create_hard_link(job.path() / "a_0_0_0_0.txt", job.path() / "b_0_0_0_0.txt");
  const JobResult r = imgjob(job, {"add", "b_0_0_0_0.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("b_0_0_0_0.txt: is listed already, as entry 0 'a_0_0_0_0.txt'"),
            std::string::npos)
      << r.err;
}
#endif

TEST(ImgJobCheck, ReportsWhatARunRefusesOrSkipsInJobOrder) {
  JobDir job;
  job.write("file_info.txt", job_file(2048, 6, 0,
                                      {"a_0_0_0_1.txt", "gone_0_2_0_3.txt", "bad.txt",
                                       "stop_0_2_0_3.txt", "./a_0_0_0_1.txt", "skip_0_4_0_5.txt",
                                       "past_0_6_0_7.txt", "past2_0_6_0_7.txt"}));
  job.write("a_0_0_0_1.txt", packet(0xC0, 0));
  job.write("stop_0_2_0_3.txt", packet(0xC0, 0) + packet(0x55, 1) + packet(0xC0, 2));
  job.write("skip_0_4_0_5.txt", packet(0xC0, 0) + "C0 00\n" + packet(0xC0, 1) + "C0\tzz\n");
  const std::string dir = job.path().string() + kSep;
  const JobResult r = imgjob(job, {"check"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string info = dir + "file_info.txt";
  // The system's error text after "cannot be read: " varies, so the first line is compared up to
  // there and the rest of the output from the second line on.
  EXPECT_EQ(r.out.substr(0, r.out.find("cannot be read: ")), dir + "gone_0_2_0_3.txt: ");
  const std::string after_gone = r.out.substr(r.out.find('\n') + 1);
  EXPECT_EQ(after_gone,
            info +
                ": line 7: entry 2 'bad.txt': range refused: a range number is missing "
                "(PREFIX_SSC_SP_ESC_EP)\n" +
                dir +
                "stop_0_2_0_3.txt: line 2: ID=55 is not image data; imgrebuild stops "
                "there, imgcover reads no further in the file\n" +
                info + ": line 9: entry 4 './a_0_0_0_1.txt' names the dump file of entry 0, " +
                "which a survey would count twice\n" + "note: " + dir +
                "skip_0_4_0_5.txt: line 2: 2 lines skipped as not whole packets, the first for "
                "too few values\n" +
                info + ": line 11: 2 lines past numfile 6: no entry reads them\n" + info +
                ": 6 entries, 5 problems\n");
}

// Covers the three exit statuses of check: 0 for a job without problems, 1 when it reports any,
// and 2 when the job file cannot be opened at all.
TEST(ImgJobCheck, ASoundJobAndAJobThatCannotBeRead) {
  JobDir job;
  job.write("file_info.txt", job_file(512, 1, 0, {"a_0_0_0_1.txt"}));
  job.write("a_0_0_0_1.txt", packet(0xC0, 0));
  JobResult r = imgjob(job, {"check"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, job.path().string() + kSep + "file_info.txt: 1 entry, no problem\n");

  // A header that does not parse is still a finding about the job: it is reported on out with its
  // line and counted as a problem, with 0 entries read.
  job.write("file_info.txt", "t\nimagesize 512\nnumfile many\n");
  r = imgjob(job, {"check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, job.path().string() + kSep +
                       "file_info.txt: line 3: no value (write a label, a blank and a decimal "
                       "number)\n" +
                       job.path().string() + kSep + "file_info.txt: 0 entries, 1 problem\n");

  // A relative --dir is taken from the directory passed to run(), as the path in the message
  // shows. Here nothing could be checked, so out stays empty and the message goes to err.
  r = imgjob(job, {"--dir=nowhere", "check"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("imgjob: " + job.path().string() + kSep + "nowhere" + kSep +
                            "file_info.txt: cannot be read: ",
                        0),
            0u)
      << r.err;
}

TEST(ImgJobUsage, BadUsageIsStatus2WithAHint) {
  JobDir job;
  // In order: no command, add without names, check with an argument, an unknown command, --dir
  // without its value, and an unknown option.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"add"}, {"check", "x"}, {"remove", "x"}, {"--dir"}, {"--bogus", "check"}}) {
    const JobResult r = imgjob(job, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // An unreadable job file also gives status 2, so the hint is what marks bad usage. The leading
    // line feed requires a message line before it.
    EXPECT_NE(r.err.find("\nTry 'imgjob --help'.\n"), std::string::npos) << r.err;
  }
  // Help that was asked for is a success and goes to out, unlike the hint.
  const JobResult help = imgjob(job, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: imgjob", 0), 0u);
  EXPECT_NE(help.out.find("The manual: imgjob(1)\n"), std::string::npos);
}

}  // namespace
}  // namespace imgrebuild::testing
