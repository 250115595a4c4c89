// Whole runs of the job sequence: header, entries, both writes of "output.bin", the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <streambuf>
#include <string>
#include <vector>

#include "job_fixture.h"

namespace imgrebuild::testing {
namespace {

const std::string kFinished = "Program is finished.\r\n";

// The transcript of entry `i` up to its "mcomsize" line.
std::string entry_lines(int i, const std::string& na, const std::string& fields, int mcomsize) {
  return "\r\ni=" + std::to_string(i) + "\r\nna=" + na + "\r\n" + fields +
         "\r\nmcomsize=" + std::to_string(mcomsize) + "\r\n";
}

// The job lists one entry although numfile tells the run to read none. Had the entry been read,
// its "i=0" block would stand between the banner and the finish line. The image is still written:
// imagesize 0 plus 1024 bytes of 0xFF.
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

TEST(Run, OutputIsImagesizePlus1024BytesOfFF) {
  // -1024 and 23998976 are the two ends of the accepted range, since the values next to them are
  // refused in ImagesizeOutOfRangeLeavesOutputUntouched. They give an empty file and one of
  // 24000000 bytes; -1 gives 1023 bytes, so a negative imagesize is not an error in itself.
  for (int imagesize : {-1024, -1, 5000, 23998976}) {
    JobDir job;
    job.write("file_info.txt", job_file(imagesize, 0, 7, {}));
    const RunResult r = job.run();
    EXPECT_EQ(r.status, 0) << imagesize;
    EXPECT_EQ(r.transcript, banner(imagesize, 0, 7) + kFinished);
    // The size is asserted first, so a file of the wrong length ends the test here instead of
    // going on to the byte comparison. The sum is 0 or more for each value of the table, so the
    // cast to an unsigned type does not wrap.
    ASSERT_EQ(r.output.size(), static_cast<std::size_t>(imagesize + 1024));
    EXPECT_EQ(image_difference(r.output, ff(imagesize + 1024)), "") << imagesize;
  }
}

TEST(Run, HeaderValuesTakenByLinePosition) {
  using namespace std::string_literals;
  const struct {
    // A std::string rather than a const char*, because one case holds a NUL byte; its s suffix
    // keeps the text after the NUL.
    std::string job_file;
    const char* header;
  } cases[] = {
      {"x\nimagesize 0x400\nnumfile 0\nSC_S 3\n", "imagesize=0\r\nnumfile=0\r\nSC_S=3\r\n"},
      {"x\n  size   512kB  of it\n numfile\t 0 \nfoo -2\n", "imagesize=512\r\nnumfile=0\r\nSC_S=-2\r\n"},
      {"x\r\nSC_S 10\r\nimagesize 0\r\nnumfile 5\r\n", "imagesize=10\r\nnumfile=0\r\nSC_S=5\r\n"},
      {"imagesize 20\nnumfile 0\nSC_S 1\n0 0\n", "imagesize=0\r\nnumfile=1\r\nSC_S=0\r\n"},
      {"x\nimagesize 1\0 22\nnumfile 0\nSC_S 1"s, "imagesize=1\r\nnumfile=0\r\nSC_S=1\r\n"},
  };
  for (const auto& c : cases) {
    JobDir job;
    // An over-long first line is one line: its rest does not become "imagesize".
    job.write("file_info.txt", std::string(3000, '#') + c.job_file);
    const RunResult r = job.run();
    // Only the start of the transcript is compared. Some cases go on to fail, such as the one with
    // numfile 5 and no entry lines, and that is not what this test is about.
    const std::string expected = std::string("Program start ver.3\r\n") + c.header;
    EXPECT_EQ(r.transcript.substr(0, expected.size()), expected) << c.job_file;
  }
}

// Each header value is printed as soon as it is read, so the transcript holds the values before
// the bad line and then the line's number. A tab does not separate tokens, which leaves
// "imagesize\t100" without a second one, and 2147483648 is one more than a 32-bit int holds. The
// output file is not created until the header is complete.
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
    EXPECT_FALSE(r.output_exists) << c.job_file;
  }
}

TEST(Run, ImagesizeOutOfRangeLeavesOutputUntouched) {
  // The first two values lie one outside the accepted range on either side. The smallest int is
  // written as a subtraction because the literal 2147483648 does not fit an int, and the list
  // needs one common type.
  for (int imagesize : {-1025, 23998977, -2147483647 - 1, 2147483647}) {
    JobDir job;
    job.write("file_info.txt", job_file(imagesize, 1, 0, {"d_0_0_0_0.txt"}));
    // Old contents show that the refusal comes before output.bin is opened for writing, which
    // would have emptied it.
    job.write("output.bin", "old");
    const RunResult r = job.run();
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.transcript, banner(imagesize, 1, 0) + "imagesize out of range.\r\n");
    EXPECT_EQ(r.output, "old");
  }
}

TEST(Run, JobFileMissingOrUnreadable) {
  JobDir missing;
  RunResult r = missing.run();
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.transcript, "Program start ver.3\r\nread file open error.\r\n");
  EXPECT_FALSE(r.output_exists);

  // On POSIX systems a directory can be opened for reading and fails only at the first read. The
  // run has to report that failure with the same message as a missing file.
  JobDir directory;
  std::filesystem::create_directory(directory.path() / "file_info.txt");
  r = directory.run();
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.transcript, "Program start ver.3\r\nread file open error.\r\n");
  EXPECT_FALSE(r.output_exists);
}

// A directory in the place of output.bin cannot be opened for writing. The header is printed by
// then, so the error follows the whole banner.
TEST(Run, OutputThatCannotBeOpened) {
  JobDir directory;
  directory.write("file_info.txt", job_file(0, 0, 0, {}));
  std::filesystem::create_directory(directory.path() / "output.bin");
  const RunResult r = directory.run();
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.transcript, banner(0, 0, 0) + "write file open error.\r\n");
}

TEST(Run, OutputOnAFullDeviceIsAWriteFileError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no full device (/dev/full)";
#endif
  // Small and large images: a full device refuses the write or the close.
  for (int imagesize : {0, 1000000}) {
    JobDir full;
    full.write("file_info.txt", job_file(imagesize, 0, 0, {}));
    std::filesystem::create_symlink("/dev/full", full.path() / "output.bin");
    const RunResult r = full.run();
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.transcript, banner(imagesize, 0, 0) + "write file error.\r\n");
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

// The fields are split at '_' by position, and one without a number prints as 0. In
// "my_dump_3_0_3_9.txt" the extra '_' moves everything by one, so SSC is "dump" and prints as 0.
// mcomsize is pages * 256 / 163 + 1: 0:0 to 1:249 is 1274 pages and gives 2001, while 3:5 to 3:3
// is -1 page and gives 0.
TEST(Run, EntryWithoutItsNumbersOrOutsideTheImageIsRefused) {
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
    job.write(c.line[0] ? c.line : "unused", "");  // the dump file is never opened
    const RunResult r = job.run();
    EXPECT_EQ(r.status, -1) << c.line;
    EXPECT_EQ(r.transcript, banner(100, 1, 0) + entry_lines(0, c.line, c.fields, c.mcomsize) +
                                "entry range error.\r\n")
        << c.line;
    // The entry is refused after the first write of the image, so the output is left as 100 + 1024
    // bytes of 0xFF.
    EXPECT_EQ(image_difference(r.output, ff(1124)), "") << c.line;
  }
}

// Three things end an entry line besides its line feed: the limit of 1999 characters, a NUL byte
// and the end of the file. What follows a cut on the same line is dropped, so entry 1 has to be
// the "e" line in both cases.
TEST(Run, EntryLineIsCutAtItsLimitAtNulAndAtTheFilesEnd) {
  // 993 "./" and the name make 1999 characters; the rest of the line is never an entry.
  std::string long_name;
  for (int k = 0; k < 993; ++k) long_name += "./";
  long_name += "d_0_0_0_0.txt";
  ASSERT_EQ(long_name.size(), 1999u);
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
    // Both dumps exist but hold no packet, so each entry reports its two packets, 0 and 1, as
    // lacked and the run still ends with status 0.
    job.write("d_0_0_0_0.txt", "");
    job.write("e_0_1_0_1.txt", "");
    const RunResult r = job.run();
    EXPECT_EQ(r.status, 0);
    const std::string lacked = "\r\nPN=0 is lacked.\r\nPN=1 is lacked.\r\nloss_num=2\r\n";
    EXPECT_EQ(r.transcript, banner(0, 2, 0) +
                                entry_lines(0, c.first_na, "SSC=0 SP=0 ESC=0 EP=0", 2) + lacked +
                                entry_lines(1, "e_0_1_0_1.txt", "SSC=0 SP=1 ESC=0 EP=1", 2) +
                                lacked + kFinished);
  }
}

TEST(Run, CrlfJobFileRunsLikeLf) {
  const std::string lf = job_file(10, 2, 3, {"dump_3_0_3_9.txt", "sub/dump_3_0_3_9.txt"});
  std::string crlf;
  // Both arms are made std::string so that the conditional has one type; each line feed becomes CR
  // LF and other characters are copied.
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
  EXPECT_EQ(results[0].transcript, results[1].transcript);
  EXPECT_EQ(image_difference(results[0].output, results[1].output), "");
  // Two runs that went wrong alike would also compare equal. This makes sure that the second entry
  // was reached and that its name was taken without a CR.
  EXPECT_NE(results[0].transcript.find("na=sub/dump_3_0_3_9.txt\r\n"), std::string::npos);
}

TEST(Run, DumpFilesNamedRelativeAbsoluteAndWithBlanks) {
  JobDir job;
  const std::string dir = job.path().string();
  if (dir.find('_') != std::string::npos) {
    GTEST_SKIP() << "the temporary directory " << dir << " holds a '_', which splits entry lines";
  }
  std::filesystem::create_directory(job.path() / "sub");
  // Each name's page k takes packet 0 of its own dump, whose payload starts at 0x20 + k.
  std::vector<std::string> names = {
      "sub/relative_0_0_0_0.txt",
      (job.path() / "absolute_0_1_0_1.txt").string(),
      "dump with blanks_0_2_0_2.txt",
#ifdef _WIN32
      "sub\\backslash_0_3_0_3.txt",
      (job.path() / "slashes_0_4_0_4.txt").generic_string(),  // "C:/..."
      "\\\\?\\" + (job.path() / "prefixed_0_5_0_5.txt").string(),
#endif
  };
  const int pages = static_cast<int>(names.size());
  job.write("file_info.txt", job_file(pages * 256, pages, 0, names));
  std::string transcript = banner(pages * 256, pages, 0);
  std::string image = ff(pages * 256 + 1024);
  for (int k = 0; k < pages; ++k) {
    const std::string file = names[k].substr(names[k].find_last_of("/\\") + 1);
    job.write((names[k].rfind("sub", 0) == 0 ? "sub/" : "") + file,
              packet(0xC0, 0, 0x20 + static_cast<unsigned>(k)));
    const std::string page = std::to_string(k);
    transcript += entry_lines(k, names[k], "SSC=0 SP=" + page + " ESC=0 EP=" + page, 2) +
                  "\r\nPN=1 is lacked.\r\nloss_num=1\r\n";
    for (int n = 0; n < 163; ++n) image[k * 256 + n] = static_cast<char>(0x20 + k + n);
  }
  const RunResult r = job.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, transcript + kFinished);
  EXPECT_EQ(image_difference(r.output, image), "");
}

// Standard input that records how much of the transcript was out when it was first read.
class WatchingInput : public std::streambuf {
 public:
  explicit WatchingInput(const std::ostringstream& out) : out_(out) {}
  std::string seen;
  int reads = 0;

 protected:
  int_type underflow() override {
    if (reads++ == 0) seen = out_.str();
    return traits_type::eof();
  }

 private:
  const std::ostringstream& out_;
};

TEST(Run, WaitsForInputOnlyAfterACompleteRunWithAllPrinted) {
  JobDir job;
  job.write("file_info.txt", job_file(0, 0, 0, {}));
  std::ostringstream out;
  WatchingInput watch(out);
  std::istream in(&watch);
  EXPECT_EQ(imgrebuild::run(out, in, job.path()), 0);
  EXPECT_EQ(watch.reads, 1);
  EXPECT_EQ(watch.seen, banner(0, 0, 0) + kFinished);

  JobDir failing;
  std::ostringstream out2;
  WatchingInput watch2(out2);
  std::istream in2(&watch2);
  EXPECT_EQ(imgrebuild::run(out2, in2, failing.path()), -1);
  EXPECT_EQ(watch2.reads, 0);
}

}  // namespace
}  // namespace imgrebuild::testing
