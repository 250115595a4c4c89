/*
 * Runs one job from its job file to "output.bin" and reports progress on the console. The free
 * run() allocates the state, builds a Job on it and turns the Outcome into an exit status.
 * Job::run() reads the header, fills the image with 0xFF, writes it out, has run_entry() take in
 * the entries' dump files one after another, then writes the image again. The line reader carries
 * the position in the job file from the header to the entries, so these steps depend on their
 * order.
 */
#include "job/run.h"

#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "dump/dump_reader.h"
#include "entry/entry.h"
#include "base/console.h"
#include "base/failure.h"
#include "job/header.h"
#include "base/image.h"
#include "base/line_reader.h"
#include "base/platform.h"
#include "job/output_writer.h"
#include "reception/reception.h"

namespace imgrebuild {
namespace {

// Everything a run works on, allocated once at its start.
struct RunState {
  Image image;
  LineReader job_lines{std::size_t{1} << 16};
  Entry entry;
  DumpReader dump;
  Reception reception;
  std::string path;  // a file name joined to the job directory; reserved once
};

struct FileCloser {
  void operator()(std::FILE* file) const { (void)std::fclose(file); }  // read only
};
using File = std::unique_ptr<std::FILE, FileCloser>;

class Job {
 public:
  Job(RunState& state, Console& console, const std::filesystem::path& dir)
      : s_(state), console_(console), dir_(dir.string()) {
    s_.path.reserve(dir_.size() + 1 + kMaxLineChars + 1);
  }

  Outcome run() {
    console_.say("Program start ver.3\r\n");
    File job(std::fopen(path_of("file_info.txt"), "rb"));
    if (!job) return {Failure::kReadFileOpen};
    s_.job_lines.reset(job.get());

    std::string_view line;
    if (s_.job_lines.next(line) == LineStatus::kError) return {Failure::kReadFileOpen};
    // No initial values are needed: read_header_line() either sets its value or fails, and a
    // failure returns before the value is used.
    std::int32_t imagesize, numfile, SC_S;
    if (Outcome o = read_header_line(2, imagesize); o.failed()) return o;
    console_.say("imagesize=%d\r\n", imagesize);
    if (Outcome o = read_header_line(3, numfile); o.failed()) return o;
    console_.say("numfile=%d\r\n", numfile);
    if (Outcome o = read_header_line(4, SC_S); o.failed()) return o;
    console_.say("SC_S=%d\r\n", SC_S);
    if (imagesize < kMinImagesize || imagesize > kMaxImagesize) return {Failure::kImagesizeRange};

    const std::int64_t outsize = std::int64_t{imagesize} + kOutsizeExtra;
    std::uint8_t* const image = s_.image.bytes.get();
    // Positions that no packet writes keep this 0xFF in the output. Only the first `outsize` bytes
    // are filled, since no byte beyond them goes to the file.
    std::fill(image, image + outsize, std::uint8_t{0xFF});
    // Because the file is written before the entries, a path that cannot be opened ends the run
    // before a dump file is read. When an entry fails later, this 0xFF image is what stays on
    // disk.
    if (Failure f = write_output(path_of("output.bin"), image, outsize); f != Failure::kNone) {
      return {f};
    }

    for (std::int32_t i = 0; i < numfile; ++i) {
      if (Outcome o = run_entry(i, SC_S); o.failed()) return o;
    }

    if (Failure f = write_output(path_of("output.bin"), image, outsize); f != Failure::kNone) {
      return {f};
    }
    job.reset();
    console_.say("Program is finished.\r\n");
    return {};
  }

 private:
  // The job directory joined with `name`, unless `name` is absolute.
  const char* path_of(const char* name) {
    join_path(s_.path, dir_, name);
    return s_.path.c_str();
  }

  Outcome read_header_line(int number, std::int32_t& value) {
    std::string_view line;
    const LineStatus status = s_.job_lines.next(line);
    if (status == LineStatus::kError) return {Failure::kReadFileOpen};
    const std::optional<std::int32_t> v =
        status == LineStatus::kLine ? header_value(line) : std::nullopt;
    if (!v) return {Failure::kHeaderNoValue, number};
    value = *v;
    return {};
  }

  Outcome run_entry(std::int32_t i, std::int32_t SC_S) {
    s_.reception.start_entry();
    console_.say("\r\ni=%d\r\n", i);

    std::string_view line;
    const LineStatus status = s_.job_lines.next(line);
    if (status == LineStatus::kError) return {Failure::kReadFileOpen};
    if (status == LineStatus::kEnd) return {Failure::kLineMissing, std::int64_t{i} + 5};
    Entry& e = s_.entry;
    read_entry(line, e);
    console_.say("na=%s\r\nSSC=%d SP=%d ESC=%d EP=%d\r\n", e.na, e.SSC, e.SP, e.ESC, e.EP);

    const Range range = derive_range(e, SC_S);
    console_.say("mcomsize=%lld\r\n", static_cast<long long>(range.mcomsize));
    // The fields and mcomsize are printed before this check, so a refused entry still shows the
    // numbers it was refused for.
    if (!e.complete || !range_fits(range)) return {Failure::kEntryRange};

    s_.dump.prepare(range.mcomsize);
    if (Outcome o = s_.dump.read(path_of(e.na), range, s_.image, s_.reception); o.failed()) {
      return o;
    }
    s_.reception.entry_finished(e, range.mcomsize, s_.dump.judge(), console_);
    return {};
  }

  RunState& s_;
  Console& console_;
  std::string dir_;
};

}  // namespace

int run(std::ostream& out, std::istream& in, const std::filesystem::path& dir) {
  Console console(out);
  // All the memory a run needs is taken here, before anything is read or written.
  std::unique_ptr<RunState> state;
  // Declared after `state` and so destroyed before it, as Job keeps a reference to `*state`. It is
  // an optional because the constructor allocates too and has to run inside the try block.
  std::optional<Job> job;
  try {
    state = std::make_unique<RunState>();
    job.emplace(*state, console, dir);
  } catch (const std::bad_alloc&) {
  }
  // An empty `job` means that an allocation above failed, before a file was opened.
  const Outcome outcome = job ? job->run() : Outcome{Failure::kNoMemory};
  if (outcome.failed()) {
    report(console, outcome);
    console.flush();
    return kFailureStatus;
  }
  console.flush();
  // A finished run waits here for a character or the end of `in`, with its text flushed
  // beforehand; a failed run returns above without waiting.
  in.get();
  return 0;
}

}  // namespace imgrebuild
