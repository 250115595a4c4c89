// Where a run's time goes: the phases of a run on a job, each timed on its own in one process.
//
//   imgrebuild_split [-n ROUNDS] JOB_DIR
//
// Reads JOB_DIR/file_info.txt as a run does and then, ROUNDS times (default 21), in turn:
//   fill     take a fresh image and fill `outsize` bytes of it with 0xFF, then give it back;
//   read     read every entry's dump file in the line reader's blocks to a page-aligned buffer,
//            and nothing more: what the system's copying of the bytes costs at best;
//   convert  read them line by line and convert every line (the extra time over `read`: the
//            line reader, the conversion, and whatever the reader's own reads cost more);
//   place    the same with every packet's payload placed in an image (the extra over `convert`);
//   write    write JOB_DIR/output.bin twice, as a run does.
// Prints the median of each phase in microseconds, one "phase us" pair a line. The run's
// transcript, its reception maps and the start of the process are not in any phase.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/image.h"
#include "base/line_reader.h"
#include "dump/packet_line.h"
#include "dump/placement.h"
#include "entry/entry.h"
#include "job/header.h"
#include "rebuild/output_writer.h"

namespace imgrebuild {
namespace {

struct Job {
  std::int64_t outsize = 0;
  std::vector<std::string> paths;
  std::vector<Range> ranges;
};

bool read_job(const std::string& dir, Job& job) {
  std::FILE* file = std::fopen((dir + "/file_info.txt").c_str(), "rb");
  if (file == nullptr) return false;
  LineReader lines;
  lines.reset(file);
  std::string_view line;
  std::optional<std::int32_t> header[4];
  for (auto& value : header) {
    if (lines.next(line) != LineStatus::kLine) break;
    value = header_value(line);
  }
  bool ok = header[1] && header[2] && header[3] && *header[1] >= kMinImagesize &&
            *header[1] <= kMaxImagesize;
  if (ok) {
    job.outsize = std::int64_t{*header[1]} + kOutsizeExtra;
    static Entry entry;  // large: not on the stack
    for (std::int32_t i = 0; ok && i < *header[2]; ++i) {
      ok = lines.next(line) == LineStatus::kLine;
      if (!ok) break;
      read_entry(line, entry);
      const Range range = derive_range(entry, *header[3]);
      ok = entry.complete && range_fits(range);
      job.paths.push_back(entry.na[0] == '/' ? entry.na : dir + "/" + entry.na);
      job.ranges.push_back(range);
    }
  }
  std::fclose(file);
  return ok;
}

enum class Pass { kRead, kConvert, kPlace };

// Reads every dump file of the job; returns a sum of what it saw, so that nothing is left out.
std::uint64_t read_dumps(const Job& job, Pass pass, LineReader& lines, std::uint8_t* image) {
  // The line reader's block, to a page-aligned buffer: the system copies fastest there.
  alignas(4096) static char block[std::size_t{1} << 17];
  std::uint64_t seen = 0;
  PacketValues values{};
  for (std::size_t e = 0; e < job.paths.size(); ++e) {
    std::FILE* file = std::fopen(job.paths[e].c_str(), "rb");
    if (file == nullptr) continue;
    (void)std::setvbuf(file, nullptr, _IONBF, 0);
    lines.reset(file);
    if (pass == Pass::kRead) {
      while (const std::size_t got = std::fread(block, 1, sizeof block, file)) seen += got;
    } else {
      LineKind kind;
      while (next_packet_line(lines, values, kind) == LineStatus::kLine) {
        if (kind != LineKind::kPacket) continue;
        const std::int32_t composed = packet_number(values);
        seen += values.bytes[kPacketValues - 1];
        if (pass == Pass::kConvert || composed < 0) continue;
        place_payload(image, job.ranges[e], reduce_packet_number(composed, job.ranges[e].mcomsize),
                      values);
      }
    }
    std::fclose(file);
  }
  return seen;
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
  const std::string output = dir + "/output.bin";
  LineReader lines;
  Image placed;  // the image the place pass writes into, kept across rounds like a run's
  std::fill(placed.bytes.get(), placed.bytes.get() + job.outsize, std::uint8_t{0xFF});
  std::vector<double> fill, read, convert, place, write;
  std::uint64_t seen = 0;
  for (int r = 0; r < rounds; ++r) {
    Clock::time_point start = Clock::now();
    {
      Image image;
      std::fill(image.bytes.get(), image.bytes.get() + job.outsize, std::uint8_t{0xFF});
      seen += image.bytes[job.outsize - 1];
    }
    fill.push_back(us_since(start));

    start = Clock::now();
    seen += read_dumps(job, Pass::kRead, lines, nullptr);
    const double read_us = us_since(start);
    start = Clock::now();
    seen += read_dumps(job, Pass::kConvert, lines, nullptr);
    const double convert_us = us_since(start);
    start = Clock::now();
    seen += read_dumps(job, Pass::kPlace, lines, placed.bytes.get());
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
