// Micro-benchmarks of the inner loop of a run: the line reader, the dump-line converter, and
// both together with payload placement as one dump file is read.
//
// Each reports bytes/s (dump text) and s_per_line (shown with an SI prefix: "120n" is 120 ns).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/image.h"
#include "base/line_reader.h"
#include "dump/dump_reader.h"
#include "dump/packet_line.h"
#include "dump/placement.h"
#include "entry/entry.h"
#include "reception/reception.h"

namespace imgrebuild {
namespace {

// Packets of a full stretch (kMaxPages pages), as the sender writes them.
constexpr int kLinesPerDump = kMaxPages * kPageBytes / kPayloadBytes + 1;

// One packet line without its line feed: ID C0, the packet number, 00, 163 random payload
// values. `separator` stands between the values, `digits` is "%02X" or another format.
std::string packet_line(std::mt19937& random, unsigned PN, const char* separator = " ",
                        const char* digits = "%02X") {
  std::string line;
  char value[16];
  auto put = [&](unsigned v) {
    std::snprintf(value, sizeof value, digits, v & 0xFF);
    if (!line.empty()) line += separator;
    line += value;
  };
  put(0xC0);
  put(PN >> 16);
  put(PN >> 8);
  put(PN);
  put(0);
  for (int n = 0; n < kPayloadBytes; ++n) put(random());
  return line;
}

// A whole dump file's text: every packet of a stretch, each line ended by `line_end`.
std::string dump_text(const char* line_end = "\n") {
  std::mt19937 random(1);
  std::string text;
  for (int PN = 0; PN < kLinesPerDump; ++PN) text += packet_line(random, PN) + line_end;
  return text;
}

// A temporary file holding `bytes`; closed and removed when it goes.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) : file_(std::tmpfile()) {
    if (file_ == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      throw std::runtime_error("cannot write a temporary file");
    }
    std::fflush(file_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { std::fclose(file_); }
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_;
};

void count_text(benchmark::State& state, std::size_t bytes, std::size_t lines) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["s_per_line"] =
      benchmark::Counter(static_cast<double>(state.iterations() * lines),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The line reader over one dump file of full-length lines, as a run reads it.
void BM_LineReader(benchmark::State& state, const char* line_end) {
  const std::string text = dump_text(line_end);
  TempFile file(text);
  LineReader reader;
  std::size_t characters = 0;
  for (auto _ : state) {
    std::rewind(file.get());
    reader.reset(file.get());
    std::string_view line;
    while (reader.next(line) == LineStatus::kLine) characters += line.size();
    benchmark::DoNotOptimize(characters);
  }
  count_text(state, text.size(), kLinesPerDump);
}
BENCHMARK_CAPTURE(BM_LineReader, lf, "\n");
BENCHMARK_CAPTURE(BM_LineReader, crlf, "\r\n");

// The converter on lines held in memory: the common shape, and shapes it meets less often.
void BM_ConvertLine(benchmark::State& state, const char* separator, const char* digits) {
  std::mt19937 random(2);
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  for (unsigned PN = 0; PN < 256; ++PN) {
    lines.push_back(packet_line(random, PN, separator, digits));
    bytes += lines.back().size();
  }
  PacketValues values;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      if (convert_line(line, values) != LineKind::kPacket) {
        state.SkipWithError("a benchmark line did not convert");
        return;
      }
      benchmark::DoNotOptimize(values);
    }
  }
  count_text(state, bytes, lines.size());
}
BENCHMARK_CAPTURE(BM_ConvertLine, two_digits, " ", "%02X");
BENCHMARK_CAPTURE(BM_ConvertLine, lower_case, " ", "%02x");
BENCHMARK_CAPTURE(BM_ConvertLine, two_blanks, "  ", "%02X");
BENCHMARK_CAPTURE(BM_ConvertLine, with_0x, " ", "0x%X");

// The converters of the sender's shape side by side, on the same lines held in memory.
void BM_SenderShape(benchmark::State& state, SenderShapeConverter convert) {
  if (convert == nullptr) {
    state.SkipWithError("this processor cannot run this converter");
    return;
  }
  std::mt19937 random(2);
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  for (unsigned PN = 0; PN < 256; ++PN) {
    lines.push_back(packet_line(random, PN));
    bytes += lines.back().size();
  }
  PacketValues values;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      if (!convert(line.data(), values)) {
        state.SkipWithError("a benchmark line did not convert");
        return;
      }
      benchmark::DoNotOptimize(values);
    }
  }
  count_text(state, bytes, lines.size());
}
BENCHMARK_CAPTURE(BM_SenderShape, table, convert_sender_shape_table);
BENCHMARK_CAPTURE(BM_SenderShape, ssse3, simd_sender_shape_converter(Simd::kSsse3));
BENCHMARK_CAPTURE(BM_SenderShape, avx2, simd_sender_shape_converter(Simd::kAvx2));
BENCHMARK_CAPTURE(BM_SenderShape, avx512vbmi, simd_sender_shape_converter(Simd::kAvx512Vbmi));

// Reading one dump file whole: lines, conversion, marking and placement into the image.
void BM_DumpFile(benchmark::State& state) {
  const std::string text = dump_text();
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("imgrebuild-bench-" + std::to_string(std::random_device{}()));
  {
    std::ofstream file(path, std::ios::binary);
    if (!file.write(text.data(), static_cast<std::streamsize>(text.size()))) {
      state.SkipWithError("cannot write the dump file");
      return;
    }
  }
  Entry entry{};
  entry.range = {0, 0, 1, 1273 - 1024 - 1};
  const Range range = derive_range(entry.range, 0);
  // What a run does with each packet: mark it received and place its payload.
  struct Placing final : PacketSink {
    Image image;
    Reception reception;
    const Range* range = nullptr;
    void packet(std::int32_t PN, const PacketValues& da) override {
      reception.packet_accepted(PN);
      place_payload(image.bytes.get(), *range, PN, da);
    }
  };
  auto sink = std::make_unique<Placing>();
  sink->range = &range;
  auto dump = std::make_unique<DumpReader>();
  for (auto _ : state) {
    sink->reception.start_entry(static_cast<std::int32_t>(range.mcomsize));
    if (dump->read(path.c_str(), range, *sink).failed()) {
      state.SkipWithError("the dump file did not read");
      break;
    }
    benchmark::DoNotOptimize(sink->image.bytes.get());
  }
  std::filesystem::remove(path);
  count_text(state, text.size(), kLinesPerDump);
}
BENCHMARK(BM_DumpFile);

}  // namespace
}  // namespace imgrebuild

BENCHMARK_MAIN();
