#include "dump/dump_reader.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>

#include "base/platform.h"
#include "base/text.h"
#include "dump/hex.h"
#include "dump/placement.h"

namespace imgrebuild {

void PacketSink::skipped(std::int64_t /*line*/, SkipReason /*why*/) {}

namespace {

// The packet number of a line that may be cut anywhere, from its first four values: -1 when
// they are not there, do not read as hex numbers, or the first is no ID of image data.
std::int32_t packet_of(std::string_view line, std::int64_t mcomsize) {
  std::uint32_t values[4] = {};
  std::size_t at = 0;
  for (std::uint32_t& value : values) {
    while (at < line.size() && is_space(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !is_space(line[at])) ++at;
    // The last value may be cut short: only one followed by a blank is whole.
    if (start == at || at == line.size()) return -1;
    const std::optional<std::uint32_t> v = parse_hex(line.substr(start, at - start));
    if (!v) return -1;
    value = *v;
  }
  if (values[0] != 0xC0 && values[0] != 0xC1) return -1;
  const auto composed = static_cast<std::int32_t>((values[1] << 16) | (values[2] << 8) | values[3]);
  return composed < 0 ? -1 : reduce_packet_number(composed, mcomsize);
}

// The packet number of converted line `da`, reduced modulo the range's mcomsize; -1 when it
// composes negative.
std::int32_t reduced_number(const PacketValues& da, const Range& range) {
  const std::int32_t composed = packet_number(da);
  return composed < 0 ? -1 : reduce_packet_number(composed, range.mcomsize);
}

}  // namespace

DumpReader::DumpReader() : batch_(new PacketValues[kBatchLines]) {}

inline bool DumpReader::take(LineKind kind, SkipReason why, const PacketValues& da, std::int32_t PN,
                             const Range& range, PacketSink& sink, Outcome& outcome) {
  ++lines_read_;
  if (kind == LineKind::kNotImage) {
    outcome = {Failure::kNotImageData, da.da[0]};
    return false;
  }
  if (kind == LineKind::kSkipped) {
    sink.skipped(lines_read_, why);
    return true;
  }
  if (PN < 0) {
    sink.skipped(lines_read_, SkipReason::kNegativePacketNumber);
    return true;
  }
  if (direct_.image != nullptr) {
    direct_.received[PN] = 1;
    place_payload(direct_.image, range, PN, da);
  } else {
    sink.packet(PN, da);
  }
  return true;
}

inline void DumpReader::hint(std::int32_t PN, const Range& range, PacketSink& sink) const {
  if (PN < 0) return;
  if (direct_.image != nullptr) {
    prefetch_payload(direct_.image, range, PN);
  } else {
    sink.packet_ahead(PN);
  }
}

bool DumpReader::take_batch(SenderShapeConverter convert, const Range& range, PacketSink& sink,
                            Outcome& outcome, bool& all) {
  const std::size_t ahead = lines_.peek_lines(kSenderLineChars, kBatchLines, starts_);
  std::size_t converted = 0;
  for (; converted < ahead && convert(starts_[converted], batch_[converted]); ++converted) {
    numbers_[converted] = reduced_number(batch_[converted], range);
    hint(numbers_[converted], range, sink);
  }
  bool going = true;
  std::size_t taken = 0;
  for (; taken < converted && going; ++taken) {
    const PacketValues& da = batch_[taken];
    going = take(sender_line_kind(da), SkipReason{}, da, numbers_[taken], range, sink, outcome);
  }
  if (taken > 0) lines_.take_peeked_through(starts_[taken - 1], kSenderLineChars);
  all = converted == ahead && ahead > 0;
  return going;
}

Outcome DumpReader::read(const char* path, const Range& range, PacketSink& sink,
                         const DumpPlace& from) {
  lines_read_ = from.lines;
  resumable_ = false;
  InputFile file;
  if (const Outcome opened = open_from(path, from.offset, file); opened.failed()) return opened;
  end_ = from.offset + file.size;
  lines_.reset(file);
  const SenderShapeConverter convert = simd_choice().convert;
  direct_ = sink.direct_placement();

  // Each turn takes the lines of the sender's shape that the buffer holds ahead, converted
  // first and then taken in order, and then, if the next line is of another shape (or the
  // buffer holds no whole line), that line alone, read and converted as next() and
  // convert_line() read it. Every line is taken in file order, each one's effects before the
  // next one's, and the reading stops after the line that ends it.
  Outcome outcome;
  LineStatus status = LineStatus::kLine;
  for (;;) {
    bool all = false;
    if (!take_batch(convert, range, sink, outcome, all)) break;
    if (all) continue;
    std::string_view line;
    if ((status = lines_.next(line)) != LineStatus::kLine) break;
    SkipReason why{};
    const LineKind kind = convert_line(line, da_, why);
    const std::int32_t PN = kind == LineKind::kPacket ? reduced_number(da_, range) : -1;
    if (!take(kind, why, da_, PN, range, sink, outcome)) break;
  }
  if (status == LineStatus::kError) outcome = {Failure::kReadFileOpen, 0, lines_.error()};
  held_packet_ = lines_.held() ? packet_of(lines_.held_line(), range.mcomsize) : -1;
  close_input(file);
  note_stop(outcome);
  return outcome;
}

void DumpReader::note_stop(const Outcome& outcome) {
  const auto held_bytes = static_cast<std::int64_t>(lines_.held() ? lines_.held_line().size() : 0);
  stop_ = {end_ - held_bytes, lines_read_};
  resumable_ = !outcome.failed() && (!lines_.ended_unterminated() || lines_.held()) &&
               !lines_.inside_cut_line();
}

Outcome DumpReader::open_from(const char* path, std::int64_t offset, InputFile& file) {
  int error = 0;
  if (!open_input(path, file, error)) return {Failure::kReadFileOpen, 0, error};
  if (offset == 0 || skip_input(file, offset)) return {};
  error = errno;
  close_input(file);
  return {Failure::kReadFileOpen, 0, error};
}

}  // namespace imgrebuild
