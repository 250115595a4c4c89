// Whole runs of the job sequence: header, entries, both writes of "output.bin", the transcript's
// stream, the wait and the exit status.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "job_fixture.h"
#include "refused_jobs.h"

namespace imgrebuild::testing {
namespace {

// The job names one entry, "never_read", for which no dump file exists, so a run that went into
// its entry loop would stop with an error. The transcript goes straight from the header to the
// closing line, and the image is 0 + 1024 bytes of 0xFF.
TEST(Run, NoEntryRunsForNumfileZeroOrLess) {
  for (int numfile : {0, -3}) {
    JobDir job;
    job.write("file_info.txt", job_file(0, numfile, 0, {"never_read"}));
    const RunResult r = job.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.transcript, banner(0, numfile, 0) + kFinished);
    EXPECT_EQ(image_difference(r.output, ff(1024)), "");
  }
}

// The sizes reach both ends of the accepted range: -1024 gives an empty file and 23998976 gives
// 24000000 bytes. One step further either way is refused, as
// ImagesizeOutOfRangeLeavesOutputUntouched shows.
TEST(Run, OutputIsImagesizePlus1024BytesOfFF) {
  for (int imagesize : {-1024, -1, 5000, 23998976}) {
    JobDir job;
    job.write("file_info.txt", job_file(imagesize, 0, 7, {}));
    const RunResult r = job.run();
    EXPECT_EQ(r.status, 0) << imagesize;
    EXPECT_EQ(r.transcript, banner(imagesize, 0, 7) + kFinished);
    // Stops the test at the first wrong length, so the byte comparison below starts from files of
    // equal size.
    ASSERT_EQ(r.output.size(), static_cast<std::size_t>(imagesize + 1024));
    EXPECT_EQ(image_difference(r.output, ff(imagesize + 1024)), "") << imagesize;
  }
}

TEST(Run, HeaderValuesTakenByLinePosition) {
  using namespace std::string_literals;
  const struct {
    std::string job_file;
    const char* header;
  } cases[] = {
      {"x\nimagesize 0x400\nnumfile 0\nSC_S 3\n", "imagesize=0\r\nnumfile=0\r\nSC_S=3\r\n"},
      {"x\n  size   512kB  of it\n numfile\t 0 \nfoo -2\n",
       "imagesize=512\r\nnumfile=0\r\nSC_S=-2\r\n"},
      {"x\r\nSC_S 10\r\nimagesize 0\r\nnumfile 5\r\n", "imagesize=10\r\nnumfile=0\r\nSC_S=5\r\n"},
      {"imagesize 20\nnumfile 0\nSC_S 1\n0 0\n", "imagesize=0\r\nnumfile=1\r\nSC_S=0\r\n"},
      {"x\nimagesize 1\0 22\nnumfile 0\nSC_S 1"s, "imagesize=1\r\nnumfile=0\r\nSC_S=1\r\n"},
  };
  for (const auto& c : cases) {
    JobDir job;
    // An over-long first line is one line: its rest does not become "imagesize".
    job.write("file_info.txt", std::string(3000, '#') + c.job_file);
    const RunResult r = job.run();
    const std::string expected = std::string("Program start ver.3\r\n") + c.header;
    EXPECT_EQ(r.transcript.substr(0, expected.size()), expected) << c.job_file;
  }
}

TEST(Run, HeaderLineWithoutValueEndsTheRun) {
  const struct {
    std::string job_file;
    std::string printed;
  } cases[] = {
      {"", "file_info.txt line 2 has no value.\r\n"},
      {"job\n", "file_info.txt line 2 has no value.\r\n"},
      {"job\nimagesize\t100\n", "file_info.txt line 2 has no value.\r\n"},
      {"job\nimagesize 2147483648\n", "file_info.txt line 2 has no value.\r\n"},
      {"job\nimagesize 10\nnumfile x\nSC_S 0\n",
       "imagesize=10\r\nfile_info.txt line 3 has no value.\r\n"},
      {"job\nimagesize 10\nnumfile 1\n",
       "imagesize=10\r\nnumfile=1\r\nfile_info.txt line 4 has no value.\r\n"},
      {"job\nimagesize 10\nnumfile 1\nSC_S\n",
       "imagesize=10\r\nnumfile=1\r\nfile_info.txt line 4 has no value.\r\n"},
  };
  for (const auto& c : cases) {
    JobDir job;
    job.write("file_info.txt", c.job_file);
    const RunResult r = job.run();
    EXPECT_EQ(r.status, -1) << c.job_file;
    EXPECT_EQ(r.transcript, "Program start ver.3\r\n" + c.printed) << c.job_file;
    // The header is read to its end before output.bin is created, so a run that stops here leaves
    // no file behind.
    EXPECT_FALSE(r.output_exists) << c.job_file;
  }
}

TEST(Run, ImagesizeOutOfRangeLeavesOutputUntouched) {
  // -1025 would make the file -1 bytes long and 23998977 would pass 24000000. At 2147483647,
  // adding 1024 no longer fits an int. The lowest int is written as a subtraction because
  // 2147483648 is not an int literal, and the list needs one type throughout.
  for (int imagesize : {-1025, 23998977, -2147483647 - 1, 2147483647}) {
    JobDir job;
    job.write("file_info.txt", job_file(imagesize, 1, 0, {"d_0_0_0_0.txt"}));
    job.write("output.bin", "old");
    const RunResult r = job.run();
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.transcript, banner(imagesize, 1, 0) + "imagesize out of range.\r\n");
    // A run that stops later leaves 0xFF bytes in output.bin; the old content here shows that the
    // range check comes before the first write.
    EXPECT_EQ(r.output, "old");
  }
}

TEST(Run, RefusedJobsEndWithTheirMessageAndLeaveOutputAsItWas) {
  for (const RefusedJob& c : refused_jobs()) {
    if (c.fifo) continue;  // held by the tool's process test, which a run that blocks fails
#ifdef _WIN32
    if (c.posix) continue;
#endif
    JobDir job;
    c.prepare(job);
    const RunResult r = job.run();
    EXPECT_EQ(r.status, -1) << c.what;
    EXPECT_EQ(r.transcript, c.transcript) << c.what;
    // Compares the state of output.bin as a string, which also tells a missing file ("absent")
    // from one with content ("bytes:" and the bytes).
    EXPECT_EQ(output_state(job), c.output) << c.what;
  }
}

TEST(Run, OutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
#ifdef _WIN32
  GTEST_SKIP() << "symlinks need rights that a Windows user seldom has";
#endif
  namespace fs = std::filesystem;
  // Two entries; the second dump lies outside the job directory, named by its absolute path.
  const struct {
    const char* what;
    // Makes output.bin lead to some file, after the job file and both dumps exist. The lambdas
    // capture nothing, so they convert to plain function pointers.
    void (*link)(const fs::path& job, const fs::path& elsewhere);
    bool refused;
  } cases[] = {
      {"a symlink to the job file",
       [](const fs::path& job, const fs::path&) {
         // The relative target is resolved from the directory that holds the link, so it means the
         // job's own file_info.txt whatever the current directory is.
         fs::create_symlink("file_info.txt", job / "output.bin");
       },
       true},
      {"a hard link of the job file",
       [](const fs::path& job, const fs::path&) {
         // A hard link is a second name for the same file, with no target to follow, so comparing
         // or resolving path names would not find this one.
         fs::create_hard_link(job / "file_info.txt", job / "output.bin");
       },
       true},
      {"a symlink to the first dump",
       [](const fs::path& job, const fs::path&) {
         fs::create_symlink(job / "d_0_0_0_1.txt", job / "output.bin");
       },
       true},
      {"a hard link of the dump named by its absolute path",
       [](const fs::path& job, const fs::path& elsewhere) {
         fs::create_hard_link(elsewhere / "e_0_0_0_1.txt", job / "output.bin");
       },
       true},
      {"a symlink to a file that no entry names",
       [](const fs::path& job, const fs::path& elsewhere) {
         // The temporary stream closes at the end of the statement, so old.bin is complete before
         // the link to it is made.
         std::ofstream(elsewhere / "old.bin") << "old";
         fs::create_symlink(elsewhere / "old.bin", job / "output.bin");
       },
       false},
  };
  for (const auto& c : cases) {
    const JobDir job{NoUnderscore{}};  // the second dump is named by its absolute path
    // The numbers of an entry are taken after the first underscore of its whole name, so an
    // underscore in the directory's path would shift them.
    const fs::path elsewhere = job.path() / "elsewhere";
    fs::create_directory(elsewhere);
    const std::string second = (elsewhere / "e_0_0_0_1.txt").string();
    const std::string info = job_file(1000, 2, 0, {"d_0_0_0_1.txt", second});
    job.write("file_info.txt", info);
    job.write("d_0_0_0_1.txt", packet(0xC0, 1));
    std::ofstream(second, std::ios::binary) << packet(0xC0, 2);
    c.link(job.path(), elsewhere);
    const RunResult r = job.run();
    if (c.refused) {
      EXPECT_EQ(r.status, -1) << c.what;
      // The message follows the header directly, with no "i=0" before it: the inputs are compared
      // with output.bin before the first entry is begun.
      EXPECT_EQ(r.transcript, banner(1000, 2, 0) + "output.bin is an input file.\r\n") << c.what;
    } else {
      EXPECT_EQ(r.status, 0) << c.what;
      // 1000 + 1024 bytes, read under the target's own name: the run wrote to the file behind the
      // link.
      EXPECT_EQ(read_file(elsewhere / "old.bin").size(), 2024u) << c.what;  // written through
    }
    // Had the first write gone through the link, the input behind it would now hold 0xFF bytes.
    // All three inputs are checked in every case, the accepted one included.
    EXPECT_EQ(read_file(job.path() / "file_info.txt"), info) << c.what;
    EXPECT_EQ(read_file(job.path() / "d_0_0_0_1.txt"), packet(0xC0, 1)) << c.what;
    EXPECT_EQ(read_file(second), packet(0xC0, 2)) << c.what;
  }
}

// output.bin a plain file of its own, left by an earlier run: only a dump file name that leads to
// it is refused, whichever way it does, however many links the directory holds.
TEST(Run, DumpNameLeadingToAPlainOutputIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "symlinks need rights that a Windows user seldom has";
#endif
  namespace fs = std::filesystem;
  // The name "output.bin" carries no numbers, so as an entry it would end in "entry range error.";
  // getting the other message shows again that this check comes first. "./output.bin" is the same
  // file spelled differently, which a comparison of the two strings would miss.
  const struct {
    const char* what;
    const char* second;  // the second entry's name
    void (*make)(const fs::path& job);
    bool refused;
  } cases[] = {
      {"a symlink to output.bin", "l_0_0_0_1.txt",
       [](const fs::path& job) { fs::create_symlink("output.bin", job / "l_0_0_0_1.txt"); }, true},
      {"a symlink to a symlink to output.bin", "l_0_0_0_1.txt",
       [](const fs::path& job) {
         // Two steps lead to output.bin here, so looking at the first link's target alone would
         // find just "m".
         fs::create_symlink("output.bin", job / "m");
         fs::create_symlink("m", job / "l_0_0_0_1.txt");
       },
       true},
      {"output.bin itself", "output.bin", [](const fs::path&) {}, true},
      {"output.bin through the directory", "./output.bin", [](const fs::path&) {}, true},
      {"a symlink to output.bin among more links than a listing holds", "l_0_0_0_1.txt",
       [](const fs::path& job) {
         // The thousand links lead to a harmless dump. The one that matters is made last, so a
         // search that gives up early can miss it.
         for (int k = 0; k < 1000; ++k) {
           fs::create_symlink("d_0_0_0_1.txt", job / ("k" + std::to_string(k)));
         }
         fs::create_symlink("output.bin", job / "l_0_0_0_1.txt");
       },
       true},
      {"a plain file, beside links to other files", "e_0_0_0_1.txt",
       [](const fs::path& job) {
         std::ofstream(job / "e_0_0_0_1.txt", std::ios::binary) << packet(0xC0, 2);
         // A link in the directory is no reason to refuse by itself: no entry names "k", and it
         // does not lead to output.bin.
         fs::create_symlink("d_0_0_0_1.txt", job / "k");
       },
       false},
  };
  for (const auto& c : cases) {
    JobDir job;
    const std::string info = job_file(1000, 2, 0, {"d_0_0_0_1.txt", c.second});
    job.write("file_info.txt", info);
    job.write("d_0_0_0_1.txt", packet(0xC0, 1));
    job.write("output.bin", "old");
    c.make(job.path());
    const RunResult r = job.run();
    if (c.refused) {
      EXPECT_EQ(r.status, -1) << c.what;
      EXPECT_EQ(r.transcript, banner(1000, 2, 0) + "output.bin is an input file.\r\n") << c.what;
      // The refusal comes before the 0xFF bytes are written, so the earlier run's image survives.
      EXPECT_EQ(read_file(job.path() / "output.bin"), "old") << c.what;
    } else {
      EXPECT_EQ(r.status, 0) << c.what;
      EXPECT_EQ(read_file(job.path() / "output.bin").size(), 2024u) << c.what;
    }
    EXPECT_EQ(read_file(job.path() / "d_0_0_0_1.txt"), packet(0xC0, 1)) << c.what;
  }
}

TEST(Run, JobFileEndingBeforeAnEntryLine) {
  JobDir job;
  job.write("file_info.txt", job_file(0, 3, 0, {}));
  const RunResult r = job.run();
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.transcript, banner(0, 3, 0) + "\r\ni=0\r\nfile_info.txt line 5 is missing.\r\n");
  EXPECT_EQ(image_difference(r.output, ff(1024)), "");
}

TEST(Run, EntryWithoutItsNumbersOrOutsideTheImageIsRefused) {
  // A number that cannot be read shows as 0 but still refuses the entry: "dump.txt" shows the same
  // four zeros as "d_0_0_0_0.txt", which runs in the next test. In "my_dump_3_0_3_9.txt" the first
  // field is "dump", so 3, 0 and 3 move one place on. The 2001 fits 1024 + 249 + 1 = 1274 pages:
  // 1274 * 256 / 163 is 2000, and one more.
  const struct {
    const char* line;
    const char* fields;
    int mcomsize;
  } cases[] = {
      {"dump_3_0_3_", "SSC=3 SP=0 ESC=3 EP=0", 2},
      {"my_dump_3_0_3_9.txt", "SSC=0 SP=3 ESC=0 EP=3", 2},
      {"dump.txt", "SSC=0 SP=0 ESC=0 EP=0", 2},
      {"", "SSC=0 SP=0 ESC=0 EP=0", 2},
      {"d_3_5_3_3", "SSC=3 SP=5 ESC=3 EP=3", 0},
      {"d_0_0_1_249", "SSC=0 SP=0 ESC=1 EP=249", 2001},
      {"d_-1_0_-1_0", "SSC=-1 SP=0 ESC=-1 EP=0", 2},
      {"d_0_93749_0_93749", "SSC=0 SP=93749 ESC=0 EP=93749", 2},
  };
  for (const auto& c : cases) {
    JobDir job;
    job.write("file_info.txt", job_file(100, 1, 0, {c.line}));
    // The dump exists, so a missing file cannot be what ends the run. The empty name would mean
    // the directory itself, hence the stand-by name.
    job.write(c.line[0] ? c.line : "unused", "");  // the dump file is never opened
    const RunResult r = job.run();
    EXPECT_EQ(r.status, -1) << c.line;
    EXPECT_EQ(r.transcript, banner(100, 1, 0) + entry_lines(0, c.line, c.fields, c.mcomsize) +
                                "entry range error.\r\n")
        << c.line;
    // The entry is refused after the first write, so the file is there with its 100 + 1024 bytes,
    // all still 0xFF.
    EXPECT_EQ(image_difference(r.output, ff(1124)), "") << c.line;
  }
}

TEST(Run, EntryLineIsCutAtItsLimitAtNulAndAtTheFilesEnd) {
  // 993 "./" and the name make 1999 characters; the rest of the line is never an entry.
  std::string long_name;
  // Each "./" lengthens the path without changing the file it leads to, so the name cut at 1999
  // characters still opens d_0_0_0_0.txt.
  for (int k = 0; k < 993; ++k) long_name += "./";
  long_name += "d_0_0_0_0.txt";
  ASSERT_EQ(long_name.size(), 1999u);
  // In the second case the length 21 is 13 characters of name, the NUL, "_7_7_7" and the newline;
  // without it the string would end at the NUL. Its last entry line has no newline and must still
  // count.
  const struct {
    std::string entry_lines;  // two entry lines
    std::string first_na;
  } cases[] = {
      {long_name + "x_9_9_9_9.txt\ne_0_1_0_1.txt\n", long_name},
      {std::string("d_0_0_0_0.txt\0_7_7_7\n", 21) + "e_0_1_0_1.txt", "d_0_0_0_0.txt"},
  };
  for (const auto& c : cases) {
    JobDir job;
    job.write("file_info.txt", job_file(0, 2, 0, {}) + c.entry_lines);
    job.write("d_0_0_0_0.txt", "");
    job.write("e_0_1_0_1.txt", "");
    const RunResult r = job.run();
    EXPECT_EQ(r.status, 0);
    // The dumps are empty and a page takes two packets, so both are lacked. The second entry
    // covers another page, so nothing carries over to it.
    const std::string lacked = "\r\nPN=0 is lacked.\r\nPN=1 is lacked.\r\nloss_num=2\r\n";
    EXPECT_EQ(r.transcript,
              banner(0, 2, 0) + entry_lines(0, c.first_na, "SSC=0 SP=0 ESC=0 EP=0", 2) + lacked +
                  entry_lines(1, "e_0_1_0_1.txt", "SSC=0 SP=1 ESC=0 EP=1", 2) + lacked + kFinished);
  }
}

TEST(Run, CrlfJobFileRunsLikeLf) {
  // Both entries have the same range, so the second report also depends on the first: packet 1
  // counts as received there too.
  const std::string lf = job_file(10, 2, 3, {"dump_3_0_3_9.txt", "sub/dump_3_0_3_9.txt"});
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  RunResult results[2];
  int n = 0;
  for (const std::string& text : {lf, crlf}) {
    JobDir job;
    job.write("file_info.txt", text);
    job.write("dump_3_0_3_9.txt", packet(0xC0, 1));
    std::filesystem::create_directory(job.path() / "sub");
    job.write("sub/dump_3_0_3_9.txt", packet(0xC0, 2));
    results[n++] = job.run();
  }
  EXPECT_EQ(results[0].status, 0);
  // A CR kept as part of a name would show in the transcript, or make the dump impossible to open.
  EXPECT_EQ(results[0].transcript, results[1].transcript);
  EXPECT_EQ(image_difference(results[0].output, results[1].output), "");
  EXPECT_NE(results[0].transcript.find("na=sub/dump_3_0_3_9.txt\r\n"), std::string::npos);
}

// Standard input that ends at once, after `interrupted` reads that fail as a signal would
// interrupt them (EINTR). Records how much of the transcript, `printed()`, was out when it was
// first read.
class WatchingInput : public std::streambuf {
 public:
  explicit WatchingInput(std::function<std::string()> printed, int interrupted = 0)
      : printed_(std::move(printed)), interrupted_(interrupted) {}
  std::string seen;
  int reads = 0;

 protected:
  // No buffer is ever set up, so each attempt to read a character comes here and is counted.
  int_type underflow() override {
    if (reads++ == 0) seen = printed_();
    // `reads` already includes this call, so with 2 interruptions calls 1 and 2 set EINTR and call
    // 3 is the true end. That call leaves errno as it was, so a caller that goes by errno has to
    // clear it before each try.
    if (reads <= interrupted_) errno = EINTR;
    return traits_type::eof();
  }

 private:
  // The callbacks in the first test hold the output stream by reference, so that stream has to
  // outlive this object.
  std::function<std::string()> printed_;
  int interrupted_;
};

TEST(Run, WaitsForInputOnlyAfterACompleteRunWithAllPrinted) {
  // An interrupted read does not end the wait: it is tried again.
  for (int interrupted : {0, 2}) {
    JobDir job;
    job.write("file_info.txt", job_file(0, 0, 0, {}));
    std::ostringstream out;
    WatchingInput watch([&] { return out.str(); }, interrupted);
    std::istream in(&watch);
    EXPECT_EQ(imgrebuild::run(out, in, job.path()), 0);
    // Two interrupted reads and the one that meets the end make 3; a run that gave up on EINTR
    // would show 1.
    EXPECT_EQ(watch.reads, 1 + interrupted);
    EXPECT_EQ(watch.seen, banner(0, 0, 0) + kFinished);
  }

  // An empty directory: the job file is missing, so the run fails and must return without waiting
  // for input.
  JobDir failing;
  std::ostringstream out2;
  WatchingInput watch2([&] { return out2.str(); });
  std::istream in2(&watch2);
  EXPECT_EQ(imgrebuild::run(out2, in2, failing.path()), -1);
  EXPECT_EQ(watch2.reads, 0);
}

// Standard output that takes the first `good` writes whole. `kFails`: a later write takes
// nothing; `kShort`: it takes all but its last byte; `kFlush`: every write is taken, every
// flush fails.
class FailingOutput : public std::streambuf {
 public:
  enum Mode { kFails, kShort, kFlush };
  FailingOutput(Mode mode, int good) : mode_(mode), good_(good) {}
  std::string taken;
  bool failed = false;
  // Counted on entry to xsputn, before `failed` is set, so the failing write itself is not
  // included.
  int writes_after_failure = 0;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (failed) ++writes_after_failure;
    // In kFlush mode the first test decides, so `good` plays no part and `writes_` stays 0.
    if (mode_ == kFlush || writes_++ < good_) {
      taken.append(s, static_cast<std::size_t>(n));
      return n;
    }
    failed = true;
    const std::streamsize part = mode_ == kShort ? n - 1 : 0;
    taken.append(s, static_cast<std::size_t>(part));
    return part;
  }
  // The -1 makes the stream's flush set its bad bit. In the other two modes flushing succeeds, so
  // a failure there comes from a write alone.
  int sync() override {
    if (mode_ != kFlush) return 0;
    failed = true;
    return -1;
  }

 private:
  Mode mode_;
  int good_;
  int writes_ = 0;
};

TEST(Run, TranscriptThatCannotBeWrittenFailsTheRunButNotTheImage) {
  JobDir job;
  job.write("file_info.txt", one_entry::job());
  job.write(one_entry::kDump, packet(0xC0, 1));
  const std::string complete = one_entry::start() + one_entry::report_with(1) + kFinished;
  // Checks a run whose output fails as `mode` and `good` say; true when the output never failed.
  const auto complete_with = [&](FailingOutput::Mode mode, int good) {
    const std::string what =
        "mode " + std::to_string(mode) + ", " + std::to_string(good) + " good writes";
    // Without this, the image of the round before could pass for this round's.
    std::filesystem::remove(job.path() / "output.bin");
    FailingOutput output(mode, good);
    std::ostream out(&output);
    WatchingInput watch([] { return ""; });
    std::istream in(&watch);
    const int status = imgrebuild::run(out, in, job.path());
    // Checked before the outcome is looked at: the image must be whole even when the very first
    // line of the transcript could not be written.
    EXPECT_EQ(read_file(job.path() / "output.bin"), one_entry::image_with(1)) << what;
    if (!output.failed) {
      EXPECT_EQ(status, 0) << what;
      EXPECT_EQ(output.taken, complete) << what;
      return true;
    }
    EXPECT_EQ(status, -1) << what;
    EXPECT_EQ(watch.reads, 0) << what;
    EXPECT_EQ(output.writes_after_failure, 0) << what;
    // What did get out must be an unbroken beginning of the full transcript, with nothing skipped
    // or repeated.
    EXPECT_EQ(complete.compare(0, output.taken.size(), output.taken), 0) << what;
    return false;
  };
  // Each write of the run fails in turn; past the last one the run is complete. The run's 13
  // messages reach the stream in two writes: the first line, flushed before any file is opened,
  // and the rest at the end.
  for (const auto mode : {FailingOutput::kFails, FailingOutput::kShort}) {
    // `good` rises until a run completes: 0 fails the first line, 1 fails the rest, 2 lets both
    // through. The limit of 100 ends the loop if no run ever completes.
    int good = 0;
    while (!complete_with(mode, good) && good < 100) ++good;
    EXPECT_EQ(good, 2) << "mode " << mode;
  }
  complete_with(FailingOutput::kFlush, 0);
}

TEST(Run, AbsoluteDumpPathIsReadAsItStands) {
  const JobDir job{NoUnderscore{}};
  std::filesystem::create_directory(job.path() / "abs");
  const std::string dump = (job.path() / "abs" / "abs_0_0_0_1.txt").string();
  job.write("abs/abs_0_0_0_1.txt", packet(0xC0, 1));
  job.write("file_info.txt", job_file(one_entry::kImagesize, 1, 0, {dump}));
  const RunResult r = job.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, banner(one_entry::kImagesize, 1, 0) +
                              entry_lines(0, dump, "SSC=0 SP=0 ESC=0 EP=1", 4) +
                              one_entry::report_with(1) + kFinished);
  EXPECT_EQ(image_difference(r.output, one_entry::image_with(1)), "");
}

// Relative names with '/', and with '\' on Windows, names with blanks, and the forms of an
// absolute name that Windows adds: "C:/...", and "\\?\C:\..." for "\\server\share\...".
TEST(Run, DumpFilesNamedRelativeWithBlanksAndAbsoluteOnWindows) {
  const JobDir job{NoUnderscore{}};
  const std::string dir = job.path().string();
  std::filesystem::create_directory(job.path() / "sub");
  // Each name's page k takes packet 0 of its own dump, whose payload starts at 0x20 + k.
  const std::vector<std::string> names = {
      "sub/relative_0_0_0_0.txt",
      "dump with blanks_0_1_0_1.txt",
#ifdef _WIN32
      "sub\\backslash_0_2_0_2.txt",
      (job.path() / "slashes_0_3_0_3.txt").generic_string(),
      "\\\\?\\" + (job.path() / "prefixed_0_4_0_4.txt").string(),
#endif
  };
  // 2 pages, or 5 on Windows. Name k must cover page k, since the loop below works out the range
  // and the place in the image from k.
  const int pages = static_cast<int>(names.size());
  job.write("file_info.txt", job_file(pages * 256, pages, 0, names));
  std::string transcript = banner(pages * 256, pages, 0);
  std::string image = ff(pages * 256 + 1024);
  for (int k = 0; k < pages; ++k) {
    const std::string file = names[k].substr(names[k].find_last_of("/\\") + 1);
    // The dump is created under a plain path, while the entry keeps its own spelling; the run has
    // to find the same file through that spelling.
    job.write((names[k].rfind("sub", 0) == 0 ? "sub/" : "") + file,
              packet(0xC0, 0, 0x20 + static_cast<unsigned>(k)));
    const std::string page = std::to_string(k);
    transcript +=
        entry_lines(k, names[k], "SSC=0 SP=" + page + " ESC=0 EP=" + page, 2) + loss_report({1});
    // Packet 0 fills the first 163 bytes of its page. The other 93 stay 0xFF, because packet 1,
    // which the report lists as lacked, would have brought them.
    for (int n = 0; n < 163; ++n) image[k * 256 + n] = static_cast<char>(0x20 + k + n);
  }
  const RunResult r = job.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, transcript + kFinished);
  EXPECT_EQ(image_difference(r.output, image), "");
}

TEST(Run, FilesThatOpenButCannotBeReadAreReadFileOpenErrors) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file that opens but fails to read (/proc/self/mem)";
#endif
  // Reading this process's memory from offset 0 fails with an I/O error.
  namespace fs = std::filesystem;
  JobDir job_file_fails;
  // Opening the link succeeds and the first read fails, so this reaches a different failure from
  // that of a missing file, with the same message.
  fs::create_symlink("/proc/self/mem", job_file_fails.path() / "file_info.txt");
  RunResult r = job_file_fails.run();
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.transcript, "Program start ver.3\r\nread file open error.\r\n");
  EXPECT_EQ(output_state(job_file_fails), "absent");

  JobDir dump_fails;
  dump_fails.write("file_info.txt", one_entry::job());
  fs::create_symlink("/proc/self/mem", dump_fails.path() / one_entry::kDump);
  r = dump_fails.run();
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.transcript, one_entry::start() + "read file open error.\r\n");
  // The dump is read after the first write of output.bin, so the file exists and is still all
  // 0xFF.
  EXPECT_EQ(output_state(dump_fails), "bytes:" + ff(one_entry::kOutsize));
}

TEST(Run, JobOf2000EntriesRunsWholeAndLeavesNoFileOpen) {
  // Entries 2j and 2j + 1 both cover page j: the first brings packet 0, the second packet 1,
  // so the second's report adds up to no loss. Payload byte n of entry k is k + n.
  constexpr int kEntries = 2000;
  constexpr int kPages = kEntries / 2;
  JobDir job;
  std::vector<std::string> names;
  std::string transcript = banner(kPages * 256, kEntries, 0);
  std::string image = ff(kPages * 256 + 1024);
  for (int k = 0; k < kEntries; ++k) {
    const int page = k / 2;
    const unsigned PN = k % 2;
    const std::string range = std::to_string(page);
    // The leading "e" and k keep the two file names of a page apart, although their ranges are
    // equal.
    names.push_back("e" + std::to_string(k) + "_0_" + range + "_0_" + range + ".txt");
    job.write(names.back(), packet(0xC0, PN, static_cast<unsigned>(k)));
    transcript +=
        "\r\ni=" + std::to_string(k) + "\r\nna=" + names.back() + "\r\nSSC=0 SP=" + range +
        " ESC=0 EP=" + range + "\r\nmcomsize=2\r\n\r\n" +
        (PN == 0 ? "PN=1 is lacked.\r\nloss_num=1\r\n" : "loss num = 0.\r\nloss_num=0\r\n");
    const std::size_t base = static_cast<std::size_t>(page) * 256;
    // Packet 1 starts at offset 163 and is cut after offset 256, so 94 of its 163 bytes land: 93
    // end the page and one falls on the first byte after it. The next page's packet 0 then
    // overwrites that byte, here as in the run, so the entries must be applied in order. After the
    // last page it stays, within the extra 1024 bytes.
    for (std::size_t n = 0; n < 163 && PN * 163 + n <= 256; ++n) {
      image[base + PN * 163 + n] = static_cast<char>(k + n);
    }
  }
  job.write("file_info.txt", job_file(kPages * 256, kEntries, 0, names));
  // Counted just before the run and again right after it; one file left open per entry would show
  // as 2000 more.
  const std::size_t descriptors = open_files();
  const RunResult r = job.run();
  EXPECT_EQ(open_files(), descriptors);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, transcript + kFinished);
  EXPECT_EQ(image_difference(r.output, image), "");
}

}  // namespace
}  // namespace imgrebuild::testing
