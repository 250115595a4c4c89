// Where a run's time goes: the phases of a run on a job, each timed on its own in one process.
//
//   imgrebuild_split [-n ROUNDS] JOB_DIR
//
// Reads the job in JOB_DIR through the job reader, as a run does, and then, ROUNDS times (default
// 21), in turn:
//   fill     take a fresh image and fill `outsize` bytes of it with 0xFF, then give it back;
//   read     read every entry's dump file in the line reader's blocks to a page-aligned buffer,
//            and nothing more: what the system's copying of the bytes costs at best;
//   convert  read them through the dump reader, every line converted and every packet counted
//            (the extra time over `read`: the line reader, the conversion, and whatever the
//            reader's own reads cost more);
//   place    the same with every packet's payload placed in an image, its memory fetched ahead
//            as a run does (the extra over `convert`);
//   write    write JOB_DIR/output.bin twice, as a run does.
// Prints the median of each phase in microseconds, one "phase us" pair a line. The run's
// transcript, its reception maps and the start of the process are not in any phase.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/image.h"
#include "base/platform.h"
#include "dump/dump_reader.h"
#include "dump/packet_line.h"
#include "dump/placement.h"
#include "entry/entry.h"
#include "job/header.h"
#include "job/job_reader.h"
#include "rebuild/output_writer.h"

namespace imgrebuild {
namespace {

struct Job {
  std::int64_t outsize = 0;
  std::vector<std::string> paths;
  std::vector<Range> ranges;
};

// Takes the job's outsize and each entry's dump file and range as a run reads them.
class JobList final : public JobObserver {
 public:
  JobList(JobReader& reader, Job& job) : reader_(reader), job_(job) {}
  Outcome job_started(const Header& header) override {
    job_.outsize = std::int64_t{header.imagesize} + kOutsizeExtra;
    return {};
  }
  void entry_read(const Entry& entry, const Range& range) override {
    job_.paths.emplace_back(reader_.path_of(entry.na));
    job_.ranges.push_back(range);
  }

 private:
  JobReader& reader_;
  Job& job_;
};

// Reads the job through the job reader (its dump files too, once); false when the run would
// fail.
bool read_job(const std::string& dir, Job& job) {
  auto reader = std::make_unique<JobReader>(dir);
  JobList list(*reader, job);
  return !reader->read(list).failed();
}

enum class Pass { kRead, kConvert, kPlace };

// What the dump reader reports: counted (kConvert) or also placed in `image` (kPlace), with
// the payload's memory fetched ahead as a run does.
class Sink final : public PacketSink {
 public:
  Sink(Pass pass, std::uint8_t* image) : pass_(pass), image_(image) {}
  void set_range(const Range& range) { range_ = range; }
  void packet(std::int32_t PN, const PacketValues& da) override {
    seen += da.bytes[kPacketValues - 1];
    if (pass_ == Pass::kPlace) place_payload(image_, range_, PN, da);
  }
  void packet_ahead(std::int32_t PN) override {
    if (pass_ == Pass::kPlace) prefetch_payload(image_, range_, PN);
  }
  std::uint64_t seen = 0;

 private:
  Pass pass_;
  std::uint8_t* image_;
  Range range_{};
};

// Reads every dump file of the job; returns a sum of what it saw, so that nothing is left out.
std::uint64_t read_dumps(const Job& job, Pass pass, DumpReader& dump, std::uint8_t* image) {
  // The line reader's block, to a page-aligned buffer: the system copies fastest there.
  alignas(4096) static char block[std::size_t{1} << 17];
  std::uint64_t seen = 0;
  if (pass == Pass::kRead) {
    for (const std::string& path : job.paths) {
      std::FILE* file = std::fopen(path.c_str(), "rb");
      if (file == nullptr) continue;
      (void)std::setvbuf(file, nullptr, _IONBF, 0);
      while (const std::size_t got = std::fread(block, 1, sizeof block, file)) seen += got;
      std::fclose(file);
    }
    return seen;
  }
  Sink sink(pass, image);
  for (std::size_t e = 0; e < job.paths.size(); ++e) {
    sink.set_range(job.ranges[e]);
    (void)dump.read(job.paths[e].c_str(), job.ranges[e], sink);
  }
  return sink.seen;
}

using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace
}  // namespace imgrebuild

int main(int argc, char** argv) {
  using namespace imgrebuild;
  int rounds = 21;
  int arg = 1;
  if (arg + 1 < argc && std::strcmp(argv[arg], "-n") == 0) {
    rounds = std::max(1, std::atoi(argv[arg + 1]));
    arg += 2;
  }
  if (arg + 1 != argc) {
    std::fprintf(stderr, "usage: imgrebuild_split [-n ROUNDS] JOB_DIR\n");
    return 2;
  }
  const std::string dir = argv[arg];
  Job job;
  if (!read_job(dir, job)) {
    std::fprintf(stderr, "cannot read the job in %s\n", dir.c_str());
    return 1;
  }
  std::string output;
  join_path(output, dir, "output.bin");
  auto dump = std::make_unique<DumpReader>();
  Image placed;  // the image the place pass writes into, kept across rounds like a run's
  std::fill(placed.bytes.get(), placed.bytes.get() + job.outsize, std::uint8_t{0xFF});
  std::vector<double> fill, read, convert, place, write;
  std::uint64_t seen = 0;
  for (int r = 0; r < rounds; ++r) {
    Clock::time_point start = Clock::now();
    {
      Image image;
      std::fill(image.bytes.get(), image.bytes.get() + job.outsize, std::uint8_t{0xFF});
      seen += image.bytes.get()[job.outsize - 1];
    }
    fill.push_back(us_since(start));

    start = Clock::now();
    seen += read_dumps(job, Pass::kRead, *dump, nullptr);
    const double read_us = us_since(start);
    start = Clock::now();
    seen += read_dumps(job, Pass::kConvert, *dump, nullptr);
    const double convert_us = us_since(start);
    start = Clock::now();
    seen += read_dumps(job, Pass::kPlace, *dump, placed.bytes.get());
    const double place_us = us_since(start);
    read.push_back(read_us);
    convert.push_back(convert_us - read_us);
    place.push_back(place_us - convert_us);

    start = Clock::now();
    for (int k = 0; k < 2; ++k) {
      if (write_output(output.c_str(), placed.bytes.get(), job.outsize).failed()) {
        std::fprintf(stderr, "cannot write %s\n", output.c_str());
        return 1;
      }
    }
    write.push_back(us_since(start));
  }
  std::printf("fill %.0f\nread %.0f\nconvert %.0f\nplace %.0f\nwrite %.0f\n", median(fill),
              median(read), median(convert), median(place), median(write));
  volatile std::uint64_t sink = seen;  // what the passes saw, so that none is left out
  (void)sink;
  return 0;
}
