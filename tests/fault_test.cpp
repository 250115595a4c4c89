// The tool as a process: exit statuses, nothing on standard error, the final wait, standard
// output that cannot take the transcript, huge dumps and too little memory.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "job_fixture.h"
#include "process.h"

// Under AddressSanitizer the tool reserves terabytes of address space for its shadow memory,
// so an address-space limit cannot be tried there.
#if defined(__SANITIZE_ADDRESS__)
#define IMGREBUILD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMGREBUILD_ASAN 1
#endif
#endif

namespace imgrebuild::testing {
namespace {

// Runs the tool itself in the job directory with standard input as `input` says; on POSIX
// systems after the shell commands `limits` (e.g. "ulimit -v 200000") and with standard output
// redirected by `output` when it is given.
ProcessResult run_tool(const JobDir& job, Input input, const std::string& limits = "",
                       const std::string& output = "") {
  return run_program(IMGREBUILD_BIN, {}, job.path(), input, limits, output);
}

TEST(ToolProcess, FailuresExitWith255AndPrintOnlyToStandardOutput) {
  namespace fs = std::filesystem;
  const std::string entry_0_0 = entry_lines(0, "d_0_0_0_0.txt", "SSC=0 SP=0 ESC=0 EP=0", 2);
  const struct {
    const char* what;
    void (*prepare)(const JobDir&);
    std::string transcript;
    std::string output;
  } cases[] = {
      {"output.bin is a directory",
       [](const JobDir& job) {
         job.write("file_info.txt", job_file(0, 0, 0, {}));
         fs::create_directory(job.path() / "output.bin");
       },
       banner(0, 0, 0) + "write file open error.\r\n", "directory"},
      {"the job file is a directory",
       [](const JobDir& job) { fs::create_directory(job.path() / "file_info.txt"); },
       "Program start ver.3\r\nread file open error.\r\n", "absent"},
      {"a dump file is a directory",
       [](const JobDir& job) {
         job.write("file_info.txt", job_file(100, 1, 0, {"d_0_0_0_0.txt"}));
         fs::create_directory(job.path() / "d_0_0_0_0.txt");
       },
       banner(100, 1, 0) + entry_0_0 + "read file open error.\r\n", "bytes:" + ff(1124)},
      {"a dump line is not image data",
       [](const JobDir& job) {
         job.write("file_info.txt", job_file(100, 1, 0, {"d_0_0_0_0.txt"}));
         job.write("d_0_0_0_0.txt", packet(0xC0, 1) + "C2 00 00 00\n");
       },
       banner(100, 1, 0) + entry_0_0 + "ID=c2\r\nDATA IS NOT IMAGE DATA\r\nSTOP\r\n",
       "bytes:" + ff(1124)},
  };
  for (const auto& c : cases) {
    JobDir job;
    c.prepare(job);
    const ProcessResult r = run_tool(job, Input::kEmpty);
    EXPECT_EQ(r.exit_status, 255) << c.what;
    EXPECT_EQ(r.out, c.transcript) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(output_state(job), c.output) << c.what;
  }
}

// No open blocks and nothing but a regular file is read or written: a FIFO, a device and a
// directory are refused at once, wherever the job names them.
TEST(ToolProcess, OnlyRegularFilesAreReadOrWrittenAndNoneBlocks) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs or devices in the file system (mkfifo, /dev/zero)";
#else
  namespace fs = std::filesystem;
  const std::string entry_0_0 = entry_lines(0, "d_0_0_0_0.txt", "SSC=0 SP=0 ESC=0 EP=0", 2);
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); };
  const struct {
    const char* what;
    const char* special;  // the name that is not a regular file
    std::function<void(const fs::path&)> make;
    std::string transcript;
    std::string output;
  } cases[] = {
      {"output.bin a FIFO", "output.bin", fifo, banner(100, 1, 0) + "write file open error.\r\n",
       "fifo"},
      {"output.bin a symlink to /dev/full", "output.bin",
       [](const fs::path& p) { fs::create_symlink("/dev/full", p); },
       banner(100, 1, 0) + "write file open error.\r\n", "link to /dev/full"},
      {"output.bin a symlink to /dev/null", "output.bin",
       [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
       banner(100, 1, 0) + "write file open error.\r\n", "link to /dev/null"},
      {"the job file a FIFO", "file_info.txt", fifo,
       "Program start ver.3\r\nread file open error.\r\n", "absent"},
      {"a dump file a FIFO", "d_0_0_0_0.txt", fifo,
       banner(100, 1, 0) + entry_0_0 + "read file open error.\r\n", "bytes:" + ff(1124)},
      {"a dump file a symlink to /dev/zero", "d_0_0_0_0.txt",
       [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       banner(100, 1, 0) + entry_0_0 + "read file open error.\r\n", "bytes:" + ff(1124)},
  };
  for (const auto& c : cases) {
    JobDir job;
    if (std::string(c.special) != "file_info.txt") {
      job.write("file_info.txt", job_file(100, 1, 0, {"d_0_0_0_0.txt"}));
    }
    if (std::string(c.special) != "d_0_0_0_0.txt") job.write("d_0_0_0_0.txt", packet(0xC0, 0));
    c.make(job.path() / c.special);
    const ProcessResult r = run_tool(job, Input::kEmpty);
    EXPECT_EQ(r.exit_status, 255) << c.what << " (124: it blocked)";
    EXPECT_EQ(r.out, c.transcript) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(output_state(job), c.output) << c.what;
  }
#endif
}

// A file size limit makes the write fail, with its message, instead of ending the tool with
// SIGXFSZ: for a new output.bin and for one of the right size that an earlier run left.
TEST(ToolProcess, FileSizeLimitIsAWriteFileError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file size limit for a process (ulimit -f)";
#endif
  for (const bool stale : {false, true}) {
    JobDir job;
    job.write("file_info.txt", job_file(99000, 0, 0, {}));
    if (stale) job.write("output.bin", std::string(100024, 'x'));
    const ProcessResult r = run_tool(job, Input::kEmpty, "ulimit -f 8");
    EXPECT_EQ(r.exit_status, 255) << "stale " << stale << " (153: killed by SIGXFSZ)";
    EXPECT_EQ(r.out, banner(99000, 0, 0) + "write file error.\r\n") << "stale " << stale;
    EXPECT_EQ(r.err, "") << "stale " << stale;
  }
}

// Also the transcript as the bytes that reach standard output: CR LF, on Windows too.
TEST(ToolProcess, FinalWaitReturnsAtOnceWhenStandardInputIsClosedOrAtItsEnd) {
  const struct {
    const char* what;
    Input input;
  } cases[] = {
      {"closed", Input::kClosed},
      {"at its end", Input::kEmpty},
      {"one character in a file", Input::kOneCharacterFile},
      {"one character in a pipe", Input::kOneCharacterPipe},
  };
  for (const auto& c : cases) {
    JobDir job;
    job.write("file_info.txt", one_entry::job());
    job.write(one_entry::kDump, packet(0xC0, 1));
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = run_tool(job, c.input);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.what;
    EXPECT_EQ(r.exit_status, 0) << c.what;
    EXPECT_EQ(r.out, one_entry::start() + one_entry::report_with(1) + kFinished) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(output_state(job), "bytes:" + one_entry::image_with(1)) << c.what;
  }
}

TEST(ToolProcess, StandardOutputThatCannotTakeTheTranscriptFailsTheRunButNotTheImage) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX shell's redirections of standard output (/dev/full, >&-, | head)";
#endif
  // 40 entries of 2000 packets, all lacked but packet 0 of the first: about 1.6 MB of
  // transcript, far more than a pipe holds, so that a reader that stops after one line leaves
  // the tool writing to a pipe without a reader.
  JobDir job;
  std::vector<std::string> names;
  for (int k = 0; k < 40; ++k) {
    names.push_back("e" + std::to_string(k) + "_0_0_1_248.txt");
    job.write(names.back(), k == 0 ? packet(0xC0, 0) : "");
  }
  job.write("file_info.txt", job_file(1000, 40, 0, names));
  std::string image = ff(2024);
  for (unsigned n = 0; n < 163; ++n) image[n] = static_cast<char>(0x10 + n);
  const struct {
    const char* what;
    std::string output;
    int status;
  } cases[] = {
      {"a file, for comparison", "", 0},
      {"a full device", ">/dev/full", 255},
      {"closed from the start", ">&-", 255},
      {"a pipe whose reader stops after one line", "| head -n 1 >/dev/null", 255},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(job.path() / "output.bin");
    const ProcessResult r = run_tool(job, Input::kEmpty, "", c.output);
    EXPECT_EQ(r.exit_status, c.status) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(image_difference(read_file(job.path() / "output.bin"), image), "") << c.what;
  }
}

// Writes `size` bytes to `path`, repeating `chunk` (cut short at the end).
void write_repeated(const std::filesystem::path& path, const std::string& chunk, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  for (std::size_t written = 0; written < size; written += chunk.size()) {
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - written)));
  }
  ASSERT_TRUE(out.good()) << path;
}

TEST(ToolProcess, HugeDumpsRunWithinAnAddressSpaceOf200MB) {
#ifdef IMGREBUILD_ASAN
  GTEST_SKIP() << "an address-space limit cannot hold under AddressSanitizer's shadow memory";
#endif
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no address-space limit for a process (ulimit -v)";
#endif
  constexpr std::size_t kHuge = 300'000'000;
  // Packet 1 again and again with blanks for line feeds: one line, cut after 1999 characters,
  // whose first 168 values are packet 1; the rest of it is dropped.
  std::string no_line_feed;
  for (int k = 0; k < 2000; ++k) no_line_feed += packet(0xC0, 1);
  for (char& ch : no_line_feed) ch = ch == '\n' ? ' ' : ch;
  // Random bytes of every value except hex digits, which would soon start a line with an ID
  // other than C0 or C1 and stop the run: every line is skipped, the cut ones, the ones with
  // NUL bytes and carriage returns too, and a last packet line after them all still counts.
  std::mt19937 rng(2024);
  std::string junk(16 << 20, '\0');
  for (char& ch : junk) {
    ch = static_cast<char>(rng());
    if (std::isxdigit(static_cast<unsigned char>(ch))) ch = static_cast<char>(ch ^ 0x80);
  }
  const struct {
    const char* what;
    const std::string* chunk;
    std::string last_line;
    unsigned received;
  } cases[] = {
      {"300 MB without a line feed", &no_line_feed, "", 1},
      {"300 MB of random bytes", &junk, "\n" + packet(0xC0, 2), 2},
  };
  for (const auto& c : cases) {
    JobDir job;
    job.write("file_info.txt", one_entry::job());
    write_repeated(job.path() / one_entry::kDump, *c.chunk, kHuge);
    std::ofstream(job.path() / one_entry::kDump, std::ios::binary | std::ios::app) << c.last_line;
    const ProcessResult r = run_tool(job, Input::kEmpty, "ulimit -v 200000");
    std::filesystem::remove(job.path() / one_entry::kDump);
    EXPECT_EQ(r.exit_status, 0) << c.what;
    EXPECT_EQ(r.out, one_entry::start() + one_entry::report_with(c.received) + kFinished) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(output_state(job), "bytes:" + one_entry::image_with(c.received)) << c.what;
  }
}

TEST(ToolProcess, TooLittleMemoryForTheImageIsAFailureWithAMessage) {
#ifdef IMGREBUILD_ASAN
  GTEST_SKIP() << "an address-space limit cannot hold under AddressSanitizer's shadow memory";
#endif
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no address-space limit for a process (ulimit -v)";
#endif
  // 20 MB of address space cannot hold the 24 MB image: nothing is read or written.
  JobDir job;
  job.write("file_info.txt", job_file(0, 0, 0, {}));
  const ProcessResult r = run_tool(job, Input::kEmpty, "ulimit -v 20000");
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out, "not enough memory.\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(output_state(job), "absent");
}

}  // namespace
}  // namespace imgrebuild::testing
