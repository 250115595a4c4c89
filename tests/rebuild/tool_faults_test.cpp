// The tool as a process: exit statuses, nothing on standard error, the final wait, standard
// output that cannot take the transcript, huge dumps and too little memory.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "job_fixture.h"
#include "refused_jobs.h"

namespace imgrebuild::testing {
namespace {

// Runs the tool itself in the job directory with standard input as `input` says; on POSIX
// systems after the shell commands `limits` (e.g. "ulimit -v 200000") and with standard output
// redirected by `output` when it is given.
ProcessResult run_tool(const JobDir& job, Input input, const std::string& limits = "",
                       const std::string& output = "") {
  return run_program(IMGREBUILD_BIN, {}, job.path(), input, limits, output);
}

// A refused job ends the tool with 255 and its transcript on standard output only; no FIFO or
// device, wherever the job names it, holds the run.
TEST(ToolProcess, RefusedJobsExitWith255AndNoneBlocks) {
  for (const RefusedJob& c : refused_jobs()) {
#ifdef _WIN32
    if (c.posix) continue;
#endif
    JobDir job;
    c.prepare(job);
    const ProcessResult r = run_tool(job, Input::kEmpty);
    EXPECT_EQ(r.exit_status, 255) << c.what << " (124: it blocked)";
    EXPECT_EQ(r.out, c.transcript) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(output_state(job), c.output) << c.what;
  }
}

// A converter forced by a name that is none is refused before the job is read, with a message of
// its own; a name is matched as it is written.
TEST(ToolProcess, AForcedConverterThatIsNoneIsAFailureWithAMessage) {
  const struct {
    const char* value;
    bool refused;
  } cases[] = {{"avx3", true}, {"AVX2", true}, {" table", true}, {"table", false}};
  for (const auto& c : cases) {
    JobDir job;
    job.write("file_info.txt", job_file(99000, 0, 0, {}));
    const ScopedVariable simd("IMGREBUILD_SIMD", c.value);
    const ProcessResult r = run_tool(job, Input::kEmpty);
    if (c.refused) {
      EXPECT_EQ(r.exit_status, 255) << c.value;
      EXPECT_EQ(r.out, "Program start ver.3\r\nIMGREBUILD_SIMD names no converter.\r\n") << c.value;
      EXPECT_EQ(output_state(job), "absent") << c.value;
    } else {
      EXPECT_EQ(r.exit_status, 0) << c.value;
      EXPECT_EQ(r.out, banner(99000, 0, 0) + "Program is finished.\r\n") << c.value;
    }
    EXPECT_EQ(r.err, "") << c.value;
  }
}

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
      // The wait takes one character: it does not read on to the end of its input.
      {"one character in a pipe that stays open", Input::kOneCharacterOpen},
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
  // 20 MB of address space cannot hold the 24 MB image: nothing is read or written. Nor can
  // less, down to where the program can still be loaded at all: never a crash.
  for (const char* limit : {"ulimit -v 20000", "ulimit -v 12000", "ulimit -v 6144"}) {
    JobDir job;
    job.write("file_info.txt", job_file(0, 0, 0, {}));
    const ProcessResult r = run_tool(job, Input::kEmpty, limit);
    EXPECT_EQ(r.exit_status, 255) << limit;
    EXPECT_EQ(r.out, "not enough memory.\r\n") << limit;
    EXPECT_EQ(r.err, "") << limit;
    EXPECT_EQ(output_state(job), "absent") << limit;
  }
}

#ifdef IMGREBUILD_FAULT_BIN

namespace fs = std::filesystem;

// A job and what imgrebuild itself makes of it.
struct FaultJob {
  std::string name;
  fs::path files;  // the job's files, copied afresh for every run
  std::string transcript;
  std::string output;
  std::size_t outsize = 0;
};

void copy_job(const fs::path& from, const fs::path& to) {
  for (const auto& e : fs::directory_iterator(from)) {
    if (e.path().filename() != "output.bin") fs::copy_file(e.path(), to / e.path().filename());
  }
}

// The figures that a run of the hooked tool writes to its log, by name ("open=7 ...").
std::map<std::string, long> log_figures(const fs::path& log) {
  std::map<std::string, long> figures;
  std::istringstream in(read_file(log));
  std::string item;
  while (in >> item) {
    const std::size_t eq = item.find('=');
    if (eq != std::string::npos) figures[item.substr(0, eq)] = std::atol(item.c_str() + eq + 1);
  }
  return figures;
}

// The last line of a transcript, "\r\n" included; empty when it has none.
std::string last_line_of(const std::string& transcript) {
  if (transcript.size() < 2) return "";
  const std::size_t before = transcript.rfind("\r\n", transcript.size() - 3);
  return before == std::string::npos ? transcript : transcript.substr(before + 2);
}

bool is_failure_message(const std::string& line) {
  static const char* const kFixed[] = {
      "not enough memory.\r\n",           "read file open error.\r\n",
      "write file open error.\r\n",       "write file error.\r\n",
      "imagesize out of range.\r\n",      "entry range error.\r\n",
      "output.bin is an input file.\r\n", "STOP\r\n"};
  for (const char* fixed : kFixed) {
    if (line == fixed) return true;
  }
  return false;
}

// Runs the hooked tool on a fresh copy of `job` with the environment `env` (and a stale
// output.bin of the right size when `stale`), and judges what came out. Returns the outcome's
// name for the tally, or a fault's description, starting with "WRONG".
std::string run_with_fault(const FaultJob& job, const std::string& env, bool stale) {
  JobDir dir;
  copy_job(job.files, dir.path());
  const std::string old(job.outsize, 'x');
  if (stale) dir.write("output.bin", old);
  const ProcessResult r = run_program(IMGREBUILD_FAULT_BIN, {}, dir.path(), Input::kEmpty, env);
  const std::string state = output_state(dir);
  const std::string image = "bytes:" + job.output;
  const std::string before = stale ? "bytes:" + old : "absent";
  const std::string all_ff = "bytes:" + ff(job.outsize);
  const bool stdout_fault = env.find("IMGREBUILD_FAULT=stdout:") != std::string::npos;
  if (r.exit_status > 128 && env.find(":sig") != std::string::npos) {
    // Killed by the signal the fault raised in the middle of a write (the shell names it on
    // standard error): the file is whole.
    if (state != all_ff && state != image) return "WRONG: output.bin torn by a signal";
    return "killed by the signal after the write, output.bin whole";
  }
  if (!r.err.empty()) return "WRONG: wrote to standard error: " + r.err;
  if (r.exit_status == 0) {
    if (r.out != job.transcript) return "WRONG: status 0 with another transcript";
    if (state != image) return "WRONG: status 0 with another output.bin";
    return "0, the right transcript and output.bin";
  }
  if (r.exit_status != 255) return "WRONG: status " + std::to_string(r.exit_status);
  if (job.transcript.compare(0, r.out.size() - std::min(r.out.size(), last_line_of(r.out).size()),
                             r.out, 0, r.out.size() - last_line_of(r.out).size()) != 0) {
    return "WRONG: the transcript differs before its last line";
  }
  if (stdout_fault && job.transcript.compare(0, r.out.size(), r.out) == 0) {
    // Standard output failed: the transcript is cut, output.bin is written all the same.
    if (state != image) return "WRONG: standard output failed and output.bin is not the image";
    return "255, standard output failed, output.bin the image";
  }
  const std::string last = last_line_of(r.out);
  if (!is_failure_message(last)) return "WRONG: status 255 without a message";
  // The first write, failing on a file it has just created, takes it away again: no output.bin
  // appears where there was none.
  if (!stale && last == "write file error.\r\n" && r.out.find("\r\ni=") == std::string::npos &&
      state != before) {
    return "WRONG: the first write failed and left output.bin " + state.substr(0, 40);
  }
  if (last != "write file error.\r\n" && state != before && state != all_ff) {
    return "WRONG: " + last.substr(0, last.size() - 2) + " with output.bin " + state.substr(0, 40);
  }
  return "255, " + last.substr(0, last.size() - 2);
}

// Every call of open, read, write and close that the tool makes of its own, and every allocation
// from the start of its code, failed in turn in each way that fits, on the sample and on a job
// of two passes: no outcome may be silently wrong. Status 0 comes with the transcript and
// output.bin of a run without faults; 255 with a failure message and output.bin as the message
// says (or, when standard output failed, with the image); a signal raised during a write acts
// after it, and output.bin is whole.
TEST(ToolFaults, EveryCallFailedInTurnEndsRightOrWithAMessage) {
  std::vector<FaultJob> jobs(2);
  JobDir sources;
  jobs[0].name = "the sample";
  jobs[0].files = fs::path(IMGREBUILD_SOURCE_DIR) / "examples" / "job";
  jobs[1].name = "two passes";
  jobs[1].files = sources.path() / "two-passes";
  {
    std::string input(5000, '\0');
    for (std::size_t k = 0; k < input.size(); ++k) input[k] = static_cast<char>(k * 7 + k / 251);
    sources.write("input.bin", input);
    const ProcessResult made = run_program(DUMPGEN,
                                           {"--pages", "6", "--loss", "0.3", "--passes", "2",
                                            "--seed", "5", "input.bin", "two-passes"},
                                           sources.path(), Input::kEmpty);
    ASSERT_EQ(made.exit_status, 0) << made.err;
  }
  const struct {
    const char* call;
    std::vector<const char*> kinds;
    bool stale_too;  // also with an output.bin of the right size from an earlier run
  } calls[] = {
      {"open", {"enoent", "eacces", "emfile", "enomem", "eintr"}, false},
      {"read", {"eio", "eintr", "eintr-part", "short"}, false},
      {"fwrite",
       {"enospc", "eio", "efbig", "eintr", "eintr-part", "short", "sigint", "sigterm", "sighup",
        "sigquit"},
       true},
      {"stdout", {"epipe", "eio", "eintr", "short"}, false},
      {"close", {"eio", "enospc", "eintr"}, true},
  };
  std::map<std::string, int> tally;
  int runs = 0;
  for (FaultJob& job : jobs) {
    // What the tool itself makes of the job, and how many calls the hooked one counts.
    JobDir plain;
    copy_job(job.files, plain.path());
    const ProcessResult reference = run_tool(plain, Input::kEmpty);
    ASSERT_EQ(reference.exit_status, 0) << job.name;
    job.transcript = reference.out;
    job.output = read_file(plain.path() / "output.bin");
    job.outsize = job.output.size();
    JobDir counting;
    copy_job(job.files, counting.path());
    const fs::path log = sources.path() / "log";
    const ProcessResult counted =
        run_program(IMGREBUILD_FAULT_BIN, {}, counting.path(), Input::kEmpty,
                    "export IMGREBUILD_FAULT_LOG='" + log.string() +
                        "' IMGREBUILD_REFUSE_ALLOCATION=1000000000"
                        " IMGREBUILD_ALLOCATION_LOG='" +
                        log.string() + ".allocations'");
    ASSERT_EQ(counted.out, job.transcript) << job.name;
    std::map<std::string, long> figures = log_figures(log);
    figures["allocation"] = log_figures(log.string() + ".allocations")["of"];
    ASSERT_GE(figures["open"], 3) << job.name;
    ASSERT_GE(figures["allocation"], 5) << job.name;

    for (const auto& c : calls) {
      for (long n = 1; n <= figures[c.call]; ++n) {
        for (const char* kind : c.kinds) {
          for (const bool stale : {false, true}) {
            if (stale && !c.stale_too) continue;
            const std::string fault = std::string(c.call) + ":" + std::to_string(n) + ":" + kind;
            const std::string outcome =
                run_with_fault(job, "export IMGREBUILD_FAULT=" + fault, stale);
            ++runs;
            ++tally[outcome];
            EXPECT_EQ(outcome.rfind("WRONG", 0), std::string::npos)
                << job.name << ", " << fault << (stale ? ", stale output.bin" : "") << ": "
                << outcome;
          }
        }
      }
    }
    for (long n = 1; n <= figures["allocation"]; ++n) {
      const std::string outcome =
          run_with_fault(job, "export IMGREBUILD_REFUSE_ALLOCATION=" + std::to_string(n), false);
      ++runs;
      ++tally[outcome];
      EXPECT_EQ(outcome.rfind("WRONG", 0), std::string::npos)
          << job.name << ", allocation " << n << ": " << outcome;
    }
  }
  std::cout << runs << " runs with a fault:\n";
  for (const auto& [outcome, count] : tally) std::cout << "  " << count << "  " << outcome << "\n";
  // The faults must reach every kind of ending, or the hook has stopped working.
  EXPECT_GT(tally["0, the right transcript and output.bin"], 0);
  EXPECT_GT(tally["255, not enough memory."], 0);
  EXPECT_GT(tally["255, read file open error."], 0);
  EXPECT_GT(tally["255, write file error."], 0);
  EXPECT_GT(tally["255, standard output failed, output.bin the image"], 0);
  EXPECT_GT(tally["killed by the signal after the write, output.bin whole"], 0);
}

// The final write of output.bin that fails is reported after the last report.
TEST(ToolFaults, FinalWriteThatFailsIsReportedAfterTheReports) {
  const struct {
    const char* fault;
    const char* message;
  } cases[] = {
      // The closes: output.bin after the first write, the dump file, the job file, output.bin
      // after the final write.
      {"fwrite:2:enospc", "write file error.\r\n"},
      {"fwrite:2:short", "write file error.\r\n"},
      {"close:4:eio", "write file error.\r\n"},
  };
  for (const auto& c : cases) {
    JobDir job;
    job.write("file_info.txt", one_entry::job());
    job.write(one_entry::kDump, packet(0xC0, 1));
    const ProcessResult r = run_program(IMGREBUILD_FAULT_BIN, {}, job.path(), Input::kEmpty,
                                        std::string("export IMGREBUILD_FAULT=") + c.fault);
    EXPECT_EQ(r.exit_status, 255) << c.fault;
    EXPECT_EQ(r.out, one_entry::start() + one_entry::report_with(1) + c.message) << c.fault;
    EXPECT_EQ(r.err, "") << c.fault;
  }
}

#endif  // IMGREBUILD_FAULT_BIN

}  // namespace
}  // namespace imgrebuild::testing
