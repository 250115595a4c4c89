// Faults and hostile input: streams that fail part way, files that cannot take or give their
// bytes, huge and binary dumps, long jobs, and standard input closed or at its end.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/line_reader.h"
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

#ifndef _WIN32
// A stream that gives `data` and then fails: every read after the last byte is an error.
class FailingStream {
 public:
  explicit FailingStream(std::string data) : data_(std::move(data)) {
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* buf, std::size_t size) -> ssize_t {
      auto* self = static_cast<FailingStream*>(cookie);
      if (self->pos_ == self->data_.size()) return -1;
      const std::size_t n = std::min(size, self->data_.size() - self->pos_);
      std::memcpy(buf, self->data_.data() + self->pos_, n);
      self->pos_ += n;
      return static_cast<ssize_t>(n);
    };
    file_ = fopencookie(this, "rb", io);
  }
  ~FailingStream() {
    if (file_ != nullptr) std::fclose(file_);
  }
  FailingStream(const FailingStream&) = delete;
  FailingStream& operator=(const FailingStream&) = delete;

  std::FILE* file() const { return file_; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
  std::FILE* file_;
};

#endif

TEST(LineReaderFault, LinesBeforeAReadErrorComeFirstAndTheErrorStays) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no stream with a read function of its own (fopencookie) to fail";
#else
  const std::string x1999(1999, 'x');
  const struct {
    const char* what;
    std::string data;
    std::size_t block;
    std::vector<std::string> lines;
  } cases[] = {
      {"error after whole lines", "a\nb\n", 1 << 16, {"a", "b"}},
      {"an unfinished last line is not delivered", "a\nunfinished", 1 << 16, {"a"}},
      {"an unfinished line long enough is cut", "a\n" + std::string(2500, 'y'), 1 << 16,
       {"a", std::string(1999, 'y')}},
      // The error comes while the rest of a cut line is being dropped, in the same read as
      // whole lines after it: they are delivered, and the error is not forgotten after them.
      {"error while dropping the rest of a cut line", std::string(3000, 'x') + "\nab\ncd\n", 1,
       {x1999, "ab", "cd"}},
      {"error while dropping, unfinished line after it", std::string(3000, 'x') + "\nab", 1,
       {x1999}},
      {"no bytes at all", "", 1, {}},
  };
  for (const auto& c : cases) {
    FailingStream stream(c.data);
    ASSERT_NE(stream.file(), nullptr);
    LineReader reader(c.block);
    reader.reset(stream.file());
    std::vector<std::string> lines;
    std::string_view line;
    LineStatus status;
    while ((status = reader.next(line)) == LineStatus::kLine && lines.size() < 10) {
      lines.emplace_back(line);
    }
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_EQ(status, LineStatus::kError) << c.what;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(reader.next(line), LineStatus::kError) << c.what;
  }
#endif
}


const std::string kFinished = "Program is finished.\r\n";

// One entry of four packets: SC_S 0, pages 0 and 1, `base` 0, `limit` 512.
const std::string kDump = "d_0_0_0_1.txt";
constexpr int kImagesize = 1000;
constexpr std::size_t kOutsize = kImagesize + 1024;

std::string one_entry_job() { return job_file(kImagesize, 1, 0, {kDump}); }

std::string entry_start() {
  return banner(kImagesize, 1, 0) + "\r\ni=0\r\nna=" + kDump +
         "\r\nSSC=0 SP=0 ESC=0 EP=1\r\nmcomsize=4\r\n";
}

// The report and closing lines of the one entry when only packet `PN` arrived.
std::string only_received(unsigned PN) {
  std::string report = "\r\n";
  for (unsigned k = 0; k < 4; ++k) {
    if (k != PN) report += "PN=" + std::to_string(k) + " is lacked.\r\n";
  }
  return report + "loss_num=3\r\n";
}

// "output.bin" after a complete run in which only packet `PN` (from `packet()`) arrived.
std::string image_with(unsigned PN) {
  std::string image = ff(kOutsize);
  for (unsigned n = 0; n < 163 && PN * 163 + n <= 512; ++n) {
    image[PN * 163 + n] = static_cast<char>(0x10 + n);
  }
  return image;
}

// What stands at "output.bin": "absent", "directory", "link to TARGET" or "bytes:" and its bytes.
std::string output_state(const JobDir& job) {
  const std::filesystem::path path = job.path() / "output.bin";
  const std::filesystem::file_status status = std::filesystem::symlink_status(path);
  if (!std::filesystem::exists(status)) return "absent";
  if (std::filesystem::is_symlink(status)) {
    return "link to " + std::filesystem::read_symlink(path).string();
  }
  if (std::filesystem::is_directory(status)) return "directory";
  return "bytes:" + read_bytes(path);
}

// Runs the tool itself in the job directory, after the shell commands `limits` (POSIX only).
ProcessResult run_tool(const JobDir& job, Input input, const std::string& limits = "") {
  return run_program(IMGREBUILD_BIN, {}, job.path(), input, limits);
}

TEST(ToolProcess, FailuresExitWith255AndPrintOnlyToStandardOutput) {
  namespace fs = std::filesystem;
  const std::string entry_0_0 = "\r\ni=0\r\nna=d_0_0_0_0.txt\r\nSSC=0 SP=0 ESC=0 EP=0\r\nmcomsize=2\r\n";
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

TEST(ToolProcess, OutputOnAFullDeviceIsAWriteFileError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no full device (/dev/full)";
#endif
  JobDir job;
  job.write("file_info.txt", job_file(0, 0, 0, {}));
  std::filesystem::create_symlink("/dev/full", job.path() / "output.bin");
  const ProcessResult r = run_tool(job, Input::kEmpty);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out, banner(0, 0, 0) + "write file error.\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(output_state(job), "link to /dev/full");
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
    job.write("file_info.txt", one_entry_job());
    job.write(kDump, packet(0xC0, 1));
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = run_tool(job, c.input);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.what;
    EXPECT_EQ(r.exit_status, 0) << c.what;
    EXPECT_EQ(r.out, entry_start() + only_received(1) + kFinished) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(output_state(job), "bytes:" + image_with(1)) << c.what;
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
    job.write("file_info.txt", one_entry_job());
    write_repeated(job.path() / kDump, *c.chunk, kHuge);
    std::ofstream(job.path() / kDump, std::ios::binary | std::ios::app) << c.last_line;
    const ProcessResult r = run_tool(job, Input::kEmpty, "ulimit -v 200000");
    std::filesystem::remove(job.path() / kDump);
    EXPECT_EQ(r.exit_status, 0) << c.what;
    EXPECT_EQ(r.out, entry_start() + only_received(c.received) + kFinished) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(output_state(job), "bytes:" + image_with(c.received)) << c.what;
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

TEST(Fault, FinalWriteOfOutputThatCannotBeOpenedOrWritten) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no named pipe in the file system (mkfifo) and no full device";
#else
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    void (*replace)(const fs::path&);
    const char* message;
    const char* state;
  } cases[] = {
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, "write file open error.\r\n",
       "directory"},
      {"a full device", [](const fs::path& p) { fs::create_symlink("/dev/full", p); },
       "write file error.\r\n", "link to /dev/full"},
  };
  for (const auto& c : cases) {
    // The dump file is a pipe: while the run waits to read it, "output.bin" is replaced.
    JobDir job;
    job.write("file_info.txt", one_entry_job());
    const fs::path pipe = job.path() / kDump;
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::ostringstream out;
    std::istringstream in;
    std::atomic<bool> done{false};
    int status = 0;
    std::thread run([&] {
      status = imgrebuild::run(out, in, job.path());
      done = true;
    });
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fd < 0 && !done && std::chrono::steady_clock::now() < deadline) {
      fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);  // fails until the run opens it
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fd >= 0) {
      EXPECT_EQ(output_state(job), "bytes:" + ff(kOutsize)) << c.what;  // the first write
      fs::remove(job.path() / "output.bin");
      c.replace(job.path() / "output.bin");
      const std::string dump = packet(0xC0, 1);
      fcntl(fd, F_SETFL, 0);
      EXPECT_EQ(write(fd, dump.data(), dump.size()), static_cast<ssize_t>(dump.size()));
      close(fd);
    }
    run.join();
    ASSERT_GE(fd, 0) << c.what << ": the run never opened its dump file";
    EXPECT_EQ(status, -1) << c.what;
    EXPECT_EQ(out.str(), entry_start() + only_received(1) + c.message) << c.what;
    EXPECT_EQ(output_state(job), c.state) << c.what;
  }
#endif
}

TEST(Fault, FilesThatOpenButCannotBeReadAreReadFileOpenErrors) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file that opens but fails to read (/proc/self/mem)";
#endif
  // Reading this process's memory from offset 0 fails with an I/O error.
  namespace fs = std::filesystem;
  JobDir job_file_fails;
  fs::create_symlink("/proc/self/mem", job_file_fails.path() / "file_info.txt");
  RunResult r = job_file_fails.run();
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.transcript, "Program start ver.3\r\nread file open error.\r\n");
  EXPECT_EQ(output_state(job_file_fails), "absent");

  JobDir dump_fails;
  dump_fails.write("file_info.txt", one_entry_job());
  fs::create_symlink("/proc/self/mem", dump_fails.path() / kDump);
  r = dump_fails.run();
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.transcript, entry_start() + "read file open error.\r\n");
  EXPECT_EQ(output_state(dump_fails), "bytes:" + ff(kOutsize));
}

TEST(Fault, NulEndsTheTextOfADumpLineNotTheLine) {
  using namespace std::string_literals;
  std::string packet1 = packet(0xC0, 1);
  packet1.pop_back();  // without its line feed
  const struct {
    const char* what;
    std::string line;  // between packet 0 and packet 3
    bool packet1_counts;
  } cases[] = {
      {"a NUL before an ID that is not image data", "\0C2 00 00 00\n"s, false},
      {"a line of NUL bytes", "\0\0\0\0\n"s, false},
      {"a NUL right before the line feed", packet1 + "\0\n"s, true},
      {"a NUL after the 168th value, then garbage", packet1 + "\0 ZZ\x01 C2\r\n"s, true},
      {"a NUL in a line cut at its limit", packet1 + "\0"s + std::string(3000, 'C') + "\n", true},
      {"a NUL before the 168th value", packet1.substr(0, 400) + "\0"s + packet1.substr(400) + "\n",
       false},
  };
  for (const auto& c : cases) {
    JobDir job;
    job.write("file_info.txt", one_entry_job());
    job.write(kDump, packet(0xC0, 0) + c.line + packet(0xC0, 3));
    const RunResult r = job.run();
    EXPECT_EQ(r.status, 0) << c.what;
    const std::string lacked = c.packet1_counts ? "PN=2 is lacked.\r\nloss_num=1\r\n"
                                                : "PN=1 is lacked.\r\nPN=2 is lacked.\r\nloss_num=2\r\n";
    EXPECT_EQ(r.transcript, entry_start() + "\r\n" + lacked + kFinished) << c.what;
    std::string expected = image_with(0);
    const std::string with3 = image_with(3);
    for (std::size_t p = 3 * 163; p <= 512; ++p) expected[p] = with3[p];
    if (c.packet1_counts) {
      const std::string with1 = image_with(1);
      for (std::size_t p = 163; p < 2 * 163; ++p) expected[p] = with1[p];
    }
    EXPECT_EQ(image_difference(r.output, expected), "") << c.what;
  }
}

TEST(Fault, JobOf2000EntriesRunsWholeAndLeavesNoFileOpen) {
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
    names.push_back("e" + std::to_string(k) + "_0_" + range + "_0_" + range + ".txt");
    job.write(names.back(), packet(0xC0, PN, static_cast<unsigned>(k)));
    transcript += "\r\ni=" + std::to_string(k) + "\r\nna=" + names.back() + "\r\nSSC=0 SP=" +
                  range + " ESC=0 EP=" + range + "\r\nmcomsize=2\r\n\r\n" +
                  (PN == 0 ? "PN=1 is lacked.\r\nloss_num=1\r\n" : "loss num = 0.\r\nloss_num=0\r\n");
    const std::size_t base = static_cast<std::size_t>(page) * 256;
    for (std::size_t n = 0; n < 163 && PN * 163 + n <= 256; ++n) {
      image[base + PN * 163 + n] = static_cast<char>(k + n);
    }
  }
  job.write("file_info.txt", job_file(kPages * 256, kEntries, 0, names));
  const std::size_t descriptors = open_files();
  const RunResult r = job.run();
  EXPECT_EQ(open_files(), descriptors);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transcript, transcript + kFinished);
  EXPECT_EQ(image_difference(r.output, image), "");
}

}  // namespace
}  // namespace imgrebuild::testing
