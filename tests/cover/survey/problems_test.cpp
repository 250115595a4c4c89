// Problems of an entry are reported and the survey goes on; only an unreadable header ends it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cover_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace imgrebuild::testing {
namespace {

using Lacked = std::map<std::string, std::vector<int>>;

#ifdef _WIN32
// Windows opens no directory as a file, and says why as for a file that may not be read.
constexpr char kCannotReadADirectory[] = "Permission denied";
#else
constexpr char kCannotReadADirectory[] = "Is a directory";
#endif

// Each case puts its own entry between two good ones in a fresh job. Ranges 1:0-1:0 and 1:2-1:2
// both lack packet 1 whatever the middle entry does, so finding 1:2-1:2 in the output shows that
// the survey got past the problem.
TEST(CoverProblems, AnEntrysProblemIsReportedAndTheNextEntryFollows) {
  // Entry 0 g_1_0_1_0.txt and entry 2 h_1_2_1_2.txt (SC_S 1, one page, 2 packets each) carry
  // packet 0 only; entry 1 is the case's.
  const std::string C5 = "C5" + packet(0xC0, 1).substr(2);
  const struct {
    const char* what;
    // The name alone gives the range, so the range cases need no file. With 1024 pages to a
    // sector, m_1_0_2_300.txt runs from page 1024 to page 2348, which is 1325 pages. With SC_S 1
    // and 256-byte pages, m_100_0_100_0.txt begins at byte 99 * 1024 * 256 = 25952256, past
    // 24000000.
    std::string name;
    // Puts the middle entry's file in place; an empty body leaves the entry named in the job file
    // but absent from the directory.
    std::function<void(const JobDir&, const std::string&)> make;
    std::string err;
    // The packets lacked, by range. A refused range has no key here, while an unreadable file with
    // a good range still has one and lacks both its packets. The missing g2_1_0_1_0.txt shares its
    // range with entry 0, whose packet 0 still counts, so that range lacks packet 1 alone.
    Lacked lacked;
  } cases[] = {
      {"missing",
       "m_1_1_1_1.txt",
       [](const JobDir&, const std::string&) {},
       "imgcover: m_1_1_1_1.txt: cannot be read: No such file or directory\n",
       {{"1:0-1:0", {1}}, {"1:1-1:1", {0, 1}}, {"1:2-1:2", {1}}}},
      {"a directory",
       "m_1_1_1_1.txt",
       [](const JobDir& job, const std::string& name) {
         std::filesystem::create_directory(job.path() / name);
       },
       "imgcover: m_1_1_1_1.txt: cannot be read: " + std::string(kCannotReadADirectory) + "\n",
       {{"1:0-1:0", {1}}, {"1:1-1:1", {0, 1}}, {"1:2-1:2", {1}}}},
      {"not image data",
       "m_1_1_1_1.txt",
       [&](const JobDir& job, const std::string& name) {
         job.write(name, packet(0xC0, 0) + "\n" + C5 + packet(0xC0, 1));
       },
       "imgcover: m_1_1_1_1.txt: line 3: ID=c5 is not image data; the rest of the file is not "
       "read\nimgcover: note: m_1_1_1_1.txt: 1 line skipped as not whole packets, the first line "
       "2: too few values\n",
       {{"1:0-1:0", {1}}, {"1:1-1:1", {1}}, {"1:2-1:2", {1}}}},
      {"the second pass of entry 0 missing",
       "g2_1_0_1_0.txt",
       [](const JobDir&, const std::string&) {},
       "imgcover: g2_1_0_1_0.txt: cannot be read: No such file or directory\n",
       {{"1:0-1:0", {1}}, {"1:2-1:2", {1}}}},
      {"no range",
       "m_1_1.txt",
       [](const JobDir&, const std::string&) {},
       "imgcover: m_1_1.txt: range refused: a range number is missing (PREFIX_SSC_SP_ESC_EP)\n",
       {{"1:0-1:0", {1}}, {"1:2-1:2", {1}}}},
      {"too long",
       "m_1_0_2_300.txt",
       [](const JobDir&, const std::string&) {},
       "imgcover: m_1_0_2_300.txt: range refused: 1325 pages, more than 1273\n",
       {{"1:0-1:0", {1}}, {"1:2-1:2", {1}}}},
      {"backwards",
       "m_1_5_1_1.txt",
       [](const JobDir&, const std::string&) {},
       "imgcover: m_1_5_1_1.txt: range refused: it ends before it begins\n",
       {{"1:0-1:0", {1}}, {"1:2-1:2", {1}}}},
      {"before SC_S",
       "m_0_0_0_0.txt",
       [](const JobDir&, const std::string&) {},
       "imgcover: m_0_0_0_0.txt: range refused: it begins before sector SC_S\n",
       {{"1:0-1:0", {1}}, {"1:2-1:2", {1}}}},
      {"past the image",
       "m_100_0_100_0.txt",
       [](const JobDir&, const std::string&) {},
       "imgcover: m_100_0_100_0.txt: range refused: it ends past the largest image (24000000 "
       "bytes)\n",
       {{"1:0-1:0", {1}}, {"1:2-1:2", {1}}}},
  };
  for (const auto& c : cases) {
    JobDir job;
    job.write("g_1_0_1_0.txt", packet(0xC0, 0));
    job.write("h_1_2_1_2.txt", packet(0xC0, 0));
    c.make(job, c.name);
    job.write("file_info.txt", job_file(4000, 3, 1, {"g_1_0_1_0.txt", c.name, "h_1_2_1_2.txt"}));
    const CoverResult r = cover(job, {"--requests", "--packet-lists"});
    // The whole of the error output is compared, so an extra message about either good entry fails
    // the case too.
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(packets_by_range(r.out), c.lacked) << c.what;
    // A reported problem gives status 2 even though the survey ran to its end and printed its
    // requests.
    EXPECT_EQ(r.status, 2) << c.what;
  }
}

// A dump file or a job file that is not a regular file is refused at once, and said so in words.
TEST(CoverProblems, AFileThatIsNotARegularFileIsSaidSo) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs or devices in the file system (mkfifo, /dev/zero)";
#else
  const struct {
    const char* what;
    const char* special;
    // Opening a FIFO to read waits for a writer, and /dev/zero has no end, so a program that read
    // either one before checking its type would hang instead of failing.
    bool fifo;  // else a symlink to /dev/zero
    const char* err;
  } cases[] = {
      {"a dump file a FIFO", "m_1_0_1_0.txt", true,
       "imgcover: m_1_0_1_0.txt: is not a regular file\n"},
      {"a dump file a symlink to /dev/zero", "m_1_0_1_0.txt", false,
       "imgcover: m_1_0_1_0.txt: is not a regular file\n"},
      {"the job file a FIFO", "file_info.txt", true,
       "imgcover: file_info.txt: is not a regular file\n"},
  };
  for (const auto& c : cases) {
    JobDir job;
    // When the job file is itself the special file, nothing may be written under its name first:
    // mkfifo fails on a path that exists.
    if (std::string(c.special) != "file_info.txt") {
      job.write("file_info.txt", job_file(4000, 1, 1, {"m_1_0_1_0.txt"}));
    }
    const std::filesystem::path special = job.path() / c.special;
    if (c.fifo) {
      // Mode 0600 lets the owner read the FIFO, so the refusal comes from the kind of file and not
      // from its permissions.
      ASSERT_EQ(mkfifo(special.c_str(), 0600), 0) << c.what;
    } else {
      std::filesystem::create_symlink("/dev/zero", special);
    }
    const CoverResult r = cover(job, {"--requests"});
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.status, 2) << c.what;
  }
#endif
}

TEST(CoverProblems, JobFileEndingEarlyEndsTheSurveyWithWhatWasRead) {
  JobDir job;
  job.write("g_1_0_1_0.txt", packet(0xC0, 0));
  job.write("file_info.txt", job_file(4000, 3, 1, {"g_1_0_1_0.txt"}));
  const CoverResult r = cover(job, {"--requests", "--packet-lists"});
  EXPECT_EQ(r.err,
            "imgcover: file_info.txt: line 6: entry line missing (numfile is 3); the survey ends "
            "here\n");
  // The entry read before the break keeps its result: its page has packet 0 and still lacks packet
  // 1.
  EXPECT_EQ(packets_by_range(r.out), (Lacked{{"1:0-1:0", {1}}}));
  EXPECT_EQ(r.status, 2);
}

TEST(CoverProblems, AHeaderThatCannotBeReadIsTheOneFatalError) {
  const struct {
    const char* job_file;  // nullptr: none
    std::string err;
    std::string error;  // the JSON's "error" object
  } cases[] = {
      {nullptr, "imgcover: file_info.txt: cannot be read: No such file or directory\n",
       R"j({"entry": -1, "kind": "unreadable", "file": "file_info.txt", )j"
       R"j("reason": "cannot be read: No such file or directory"})j"},
      {"job\nimagesize 4000\nnumfile x\nSC_S 0\n",
       "imgcover: file_info.txt: line 3: no value (write a label, a blank and a decimal number)\n",
       R"j({"entry": -1, "kind": "header", "file": "file_info.txt", "line": 3, )j"
       R"j("reason": "no value (write a label, a blank and a decimal number)"})j"},
      {"job\nimagesize 4000\n",
       "imgcover: file_info.txt: line 3: no value (write a label, a blank and a decimal number)\n",
       R"j({"entry": -1, "kind": "header", "file": "file_info.txt", "line": 3, )j"
       R"j("reason": "no value (write a label, a blank and a decimal number)"})j"},
      {"job\nimagesize 24000000\nnumfile 0\nSC_S 0\n",
       "imgcover: file_info.txt: line 2: imagesize 24000000 out of range (-1024 to 23998976)\n",
       R"j({"entry": -1, "kind": "header", "file": "file_info.txt", "line": 2, )j"
       R"j("reason": "imagesize 24000000 out of range (-1024 to 23998976)"})j"},
  };
  for (const auto& c : cases) {
    JobDir job;
    if (c.job_file != nullptr) job.write("file_info.txt", c.job_file);
    const CoverResult text = cover(job, {"--format=text"});
    EXPECT_EQ(text.err, c.err);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.status, 2);
    // Whoever reads the JSON still gets an object, with the error in it.
    const CoverResult json = cover(job, {"--format=json"});
    EXPECT_EQ(json.err, c.err);
    // Comparing the whole text proves that the object closes right after the error, with no survey
    // results beside it.
    EXPECT_EQ(json.out, "{\n  \"format_version\": 3,\n  \"finished\": false,\n  \"error\": " +
                            c.error + "\n}\n");
    EXPECT_EQ(json.status, 2);
  }
}

TEST(CoverProblems, AJobNotReadWholeIsNeverFinished) {
  // One page of 256 bytes that d_0_0_0_0.txt holds whole: finished once its job is read whole.
  const std::string whole = job_file(256, 1, 0, {"d_0_0_0_0.txt"});
  const struct {
    const char* what;
    bool dir;
    const char* job_file;  // nullptr: none
    // The other expectations derive from this status: 0 means finished, 2 means failed, and 1
    // means neither, as for the image of no byte, where nothing went wrong but there is nothing to
    // finish.
    int status;
  } cases[] = {
      {"read whole", true, whole.c_str(), 0},
      {"no JOBDIR", false, nullptr, 2},
      {"no file_info.txt", true, nullptr, 2},
      {"an empty file_info.txt", true, "", 2},
      {"a header cut after imagesize", true, "job\nimagesize 256\n", 2},
      {"an entry line missing", true, "job\nimagesize 256\nnumfile 2\nSC_S 0\nd_0_0_0_0.txt\n", 2},
      {"an image of no byte", true, "job\nimagesize 0\nnumfile 1\nSC_S 0\nd_0_0_0_0.txt\n", 1},
  };
  for (const auto& c : cases) {
    // The job lies in a subdirectory, so the page and the metrics go beside it and can be written
    // even when the job directory does not exist.
    JobDir place;
    const std::filesystem::path dir = place.path() / "job";
    if (c.dir) std::filesystem::create_directory(dir);
    if (c.dir) {
      // Packet 0 fills the first 163 bytes of the page and packet 1 the other 93. The temporary
      // stream closes at the end of the statement, so the file is complete before the survey runs.
      std::ofstream(dir / "d_0_0_0_0.txt", std::ios::binary) << packet(0xC0, 0) + packet(0xC0, 1);
    }
    // An empty string still creates the file, with nothing in it, which is a different case from
    // nullptr.
    if (c.job_file != nullptr) std::ofstream(dir / "file_info.txt", std::ios::binary) << c.job_file;
    const bool finished = c.status == 0;
    const CoverResult json =
        cover(place, {"--format=json", "--html=page.html", "--metrics=m.prom", "job"});
    EXPECT_EQ(json.status, c.status) << c.what << ": " << json.err;
    EXPECT_NE(json.out.find(finished ? "\"finished\": true" : "\"finished\": false"),
              std::string::npos)
        << c.what << ": " << json.out;
    const std::string page = read_file(place.path() / "page.html");
    // The angle brackets are part of the search because "not finished" contains "finished".
    EXPECT_NE(page.find(finished ? ">finished<" : ">not finished<"), std::string::npos) << c.what;
    const bool failed = c.status == 2;
    // Checked both ways: the failure paragraph must be there at status 2 and absent at 0 and 1, so
    // an unfinished job is not shown as a failed one.
    EXPECT_EQ(
        page.find("<p id=\"failure\" class=\"failure\">The survey failed: ") != std::string::npos,
        failed)
        << c.what;
    const std::string metrics = read_file(place.path() / "m.prom");
    for (const std::string& line :
         {std::string("imgcover_finished{job_dir=\"job\"} ") + (finished ? "1" : "0"),
          std::string("imgcover_survey_failed{job_dir=\"job\"} ") + (failed ? "1" : "0"),
          std::string("imgcover_problems{job_dir=\"job\"} ") + (failed ? "1" : "0")}) {
      // The newline closes the value, so an expected 1 does not match a 10.
      EXPECT_NE(metrics.find(line + "\n"), std::string::npos) << c.what << ": " << line;
    }
    const CoverResult text = cover(place, {"job"});
    EXPECT_EQ(text.status, c.status) << c.what;
    // The line breaks on both sides demand a line of its own, which "not finished" cannot satisfy.
    EXPECT_EQ(text.out.find("\nfinished\n") != std::string::npos, finished)
        << c.what << ": " << text.out;
  }
}

}  // namespace
}  // namespace imgrebuild::testing
