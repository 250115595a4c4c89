#include "dump/dump_reader.h"

#include <cstdio>

namespace imgrebuild {

Outcome DumpReader::read(const char* path, const Range& range, PacketSink& sink) {
  lines_read_ = 0;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return {Failure::kReadFileOpen};
  (void)std::setvbuf(file, nullptr, _IONBF, 0);  // the line reader reads in large blocks itself
  lines_.reset(file);

  const auto mcomsize = static_cast<std::int32_t>(range.mcomsize);
  Outcome outcome;
  std::string_view line;
  LineStatus status;
  while ((status = lines_.next(line)) == LineStatus::kLine) {
    ++lines_read_;
    const LineKind kind = convert_line(line, da_);
    if (kind == LineKind::kNotImage) {
      outcome = {Failure::kNotImageData, da_[0]};
      break;
    }
    if (kind == LineKind::kSkipped) continue;
    const std::int32_t composed = packet_number(da_);
    if (composed < 0) continue;
    sink.packet(composed % mcomsize, da_);
  }
  if (status == LineStatus::kError) outcome = {Failure::kReadFileOpen};
  (void)std::fclose(file);  // read only: nothing is lost when closing fails
  return outcome;
}

}  // namespace imgrebuild
