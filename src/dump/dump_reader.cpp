#include "dump/dump_reader.h"

#include <cstdio>

#include "base/platform.h"
#include "dump/placement.h"

namespace imgrebuild {

Outcome DumpReader::read(const char* path, const Range& range, PacketSink& sink) {
  lines_read_ = 0;
  int error = 0;
  std::FILE* file = open_regular_to_read(path, error);
  if (file == nullptr) return {Failure::kReadFileOpen, 0, error};
  (void)std::setvbuf(file, nullptr, _IONBF, 0);  // the line reader reads in large blocks itself
  lines_.reset(file);

  Outcome outcome;
  LineKind kind;
  LineStatus status;
  while ((status = next_packet_line(lines_, da_, kind)) == LineStatus::kLine) {
    ++lines_read_;
    if (kind == LineKind::kNotImage) {
      outcome = {Failure::kNotImageData, da_.da[0]};
      break;
    }
    if (kind == LineKind::kSkipped) continue;
    const std::int32_t composed = packet_number(da_);
    if (composed < 0) continue;
    sink.packet(reduce_packet_number(composed, range.mcomsize), da_);
  }
  if (status == LineStatus::kError) outcome = {Failure::kReadFileOpen, 0, lines_.error()};
  (void)std::fclose(file);  // read only: nothing is lost when closing fails
  return outcome;
}

}  // namespace imgrebuild
