#include "dump/dump_reader.h"

#include <cstdio>

#include "base/platform.h"
#include "dump/placement.h"

namespace imgrebuild {

void PacketSink::skipped(std::int64_t /*line*/, SkipReason /*why*/) {}

DumpReader::DumpReader() : batch_(new PacketValues[kBatchLines]) {}

bool DumpReader::take(LineKind kind, SkipReason why, const PacketValues& da, const Range& range,
                      PacketSink& sink, Outcome& outcome) {
  ++lines_read_;
  if (kind == LineKind::kNotImage) {
    outcome = {Failure::kNotImageData, da.da[0]};
    return false;
  }
  if (kind == LineKind::kSkipped) {
    sink.skipped(lines_read_, why);
    return true;
  }
  const std::int32_t composed = packet_number(da);
  if (composed < 0) {
    sink.skipped(lines_read_, SkipReason::kNegativePacketNumber);
    return true;
  }
  sink.packet(reduce_packet_number(composed, range.mcomsize), da);
  return true;
}

Outcome DumpReader::read(const char* path, const Range& range, PacketSink& sink) {
  lines_read_ = 0;
  int error = 0;
  InputFile file;
  if (!open_input(path, file, error)) return {Failure::kReadFileOpen, 0, error};
  lines_.reset(file);
  const SenderShapeConverter convert = simd_choice().convert;

  // Each turn takes the lines of the sender's shape that the buffer holds ahead, converted
  // first and then taken in order, and then, if the next line is of another shape (or the
  // buffer holds no whole line), that line alone, read and converted as next() and
  // convert_line() read it. Every line is taken in file order, each one's effects before the
  // next one's, and the reading stops after the line that ends it.
  Outcome outcome;
  LineStatus status = LineStatus::kLine;
  for (;;) {
    const std::size_t ahead = lines_.peek_lines(kSenderLineChars, kBatchLines, starts_);
    std::size_t converted = 0;
    while (converted < ahead && convert(starts_[converted], batch_[converted])) {
      const std::int32_t composed = packet_number(batch_[converted++]);
      if (composed >= 0) sink.packet_ahead(reduce_packet_number(composed, range.mcomsize));
    }
    bool stopped = false;
    std::size_t taken = 0;
    while (taken < converted && !stopped) {
      const PacketValues& da = batch_[taken++];
      stopped = !take(sender_line_kind(da), SkipReason{}, da, range, sink, outcome);
    }
    if (taken > 0) lines_.take_peeked_through(starts_[taken - 1], kSenderLineChars);
    if (stopped) break;
    if (converted == ahead && ahead > 0) continue;
    std::string_view line;
    if ((status = lines_.next(line)) != LineStatus::kLine) break;
    SkipReason why{};
    const LineKind kind = convert_line(line, da_, why);
    if (!take(kind, why, da_, range, sink, outcome)) break;
  }
  if (status == LineStatus::kError) outcome = {Failure::kReadFileOpen, 0, lines_.error()};
  close_input(file);
  return outcome;
}

}  // namespace imgrebuild
