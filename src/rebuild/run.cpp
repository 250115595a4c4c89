#include "rebuild/run.h"

#include <cerrno>
#include <memory>
#include <new>
#include <optional>

#include "base/console.h"
#include "base/image.h"
#include "base/line_reader.h"
#include "base/platform.h"
#include "dump/packet_line.h"
#include "job/job_reader.h"
#include "rebuild/failure_report.h"
#include "rebuild/loss_report.h"
#include "rebuild/output_writer.h"
#include "reception/reception.h"

namespace imgrebuild {
namespace {

// imgrebuild's part of a job's reading: the transcript, the payloads placed in the image, the
// reception maps behind each entry's loss report, and "output.bin" written before the first
// entry and after the last.
class Rebuild final : public JobObserver {
 public:
  Rebuild(const std::filesystem::path& dir, Console& console) : reader_(dir), console_(console) {}

  Outcome run() {
    console_.say("Program start ver.3\r\n");
    // Standard output that is closed or full shows here, before any file is opened: a file
    // opened while standard output is closed would take its descriptor.
    console_.flush();
    // A converter forced by a name that is none (a typing error) would be replaced unseen.
    if (!simd_choice().known) return {Failure::kUnknownSimd};
    if (Outcome o = reader_.read(*this); o.failed()) return o;
    if (Outcome o = write_output(reader_.path_of("output.bin"), image_.bytes.get(), outsize_);
        o.failed()) {
      return o;
    }
    console_.say("Program is finished.\r\n");
    return {};
  }

  void header_value(int number, std::int32_t value) override {
    static const char* const kFormats[] = {"imagesize=%d\r\n", "numfile=%d\r\n", "SC_S=%d\r\n"};
    console_.say(kFormats[number - kImagesizeLine], value);
  }

  Outcome job_started(const Header& header) override {
    outsize_ = std::int64_t{header.imagesize} + kOutsizeExtra;
    // No input is ever written: an output.bin that is the job file or one of its dump files
    // (through a symlink or a hard link) is refused before anything is written. Only a file that
    // is there can be one of them.
    FileIdentity output;
    bool sole = false;
    if (identify_file(reader_.path_of("output.bin"), output, sole) &&
        reader_.names_file(output, sole ? "output.bin" : nullptr, header.numfile, input_names_,
                           links_)) {
      return {Failure::kOutputIsInput};
    }
    std::uint8_t* const image = image_.bytes.get();
    std::fill(image, image + outsize_, std::uint8_t{0xFF});
    return write_output(reader_.path_of("output.bin"), image, outsize_);
  }

  // The lines of every entry, put together by hand: formatting them as printf() does took a
  // tenth of a run of many small entries.
  void entry_started(std::int32_t i) override { console_.put("\r\ni=").put_number(i).put("\r\n"); }

  void entry_read(const Entry& e, const Range& range) override {
    const EntryRange& r = e.range;
    console_.put("na=").put(e.na).put("\r\nSSC=").put_number(r.SSC).put(" SP=").put_number(r.SP);
    console_.put(" ESC=").put_number(r.ESC).put(" EP=").put_number(r.EP).put("\r\n");
    console_.put("mcomsize=").put_number(range.mcomsize).put("\r\n");
  }

  // Only an entry whose range fits gets this far: any other ends the run.
  Outcome dump_ahead(const char* /*path*/, const Range& range) override {
    reception_.start_entry(static_cast<std::int32_t>(range.mcomsize));
    return {};
  }

  // Every payload is placed in the image and marked received by the dump reader itself: a call
  // for each packet cost more than its copy.
  DirectPlacement direct_placement() override {
    return {image_.bytes.get(), reception_.received()};
  }

  void entry_finished(const Entry& entry) override {
    reception_.entry_finished(entry);
    print_loss_report(reception_, console_);
  }

 private:
  Image image_;
  JobReader reader_;
  Reception reception_;
  LineReader input_names_{std::size_t{1} << 12};  // the job file read once more, for its names
  DirectoryLinks links_;                          // and the job directory's links
  Console& console_;
  std::int64_t outsize_ = 0;
};

// Waits for one character of `in`. The end of input or an error ends the wait, except an
// interrupted read, which is tried again.
void wait_for_a_character(std::istream& in) {
  for (;;) {
    errno = 0;
    if (in.get() != std::istream::traits_type::eof() || errno != EINTR) return;
    in.clear();
  }
}

}  // namespace

int run(std::ostream& out, std::istream& in, const std::filesystem::path& dir) {
  Console console(out);
  // All the memory a run needs is taken here, before anything is read or written.
  std::unique_ptr<Rebuild> rebuild;
  try {
    rebuild = std::make_unique<Rebuild>(dir, console);
  } catch (const std::bad_alloc&) {
  }
  const Outcome outcome = rebuild ? rebuild->run() : Outcome{Failure::kNoMemory};
  if (outcome.failed()) report(console, outcome);
  console.flush();
  // A transcript that did not reach its destination whole fails the run too, though the run
  // went on to write "output.bin": what to ask for again is lost.
  if (outcome.failed() || console.failed()) return kFailureStatus;
  wait_for_a_character(in);
  return 0;
}

}  // namespace imgrebuild
