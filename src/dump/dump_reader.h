// Reading one entry's dump file: every packet line is reported with its packet number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/failure.h"
#include "base/line_reader.h"
#include "dump/packet_line.h"
#include "entry/entry.h"

namespace imgrebuild {

// Where the dump reader puts every packet itself, with no call for each of them: its payload
// into `image` as place_payload() places it, and `received[PN]` set to 1 (0 <= PN < mcomsize).
struct DirectPlacement {
  std::uint8_t* image = nullptr;  // null: the sink's packet() takes every packet instead
  std::int32_t* received = nullptr;
};

// Where the dump reader reports each packet line it accepts.
class PacketSink {
 public:
  // Asked once at the start of every read(): a sink that gives an image has its packets placed
  // there directly, in file order, and packet() and packet_ahead() are never called. By default
  // none.
  virtual DirectPlacement direct_placement() { return {}; }
  // A packet line of the dump file carried packet number `PN` (0 <= PN < mcomsize) and the
  // values `da`, valid until the next call.
  virtual void packet(std::int32_t PN, const PacketValues& da) = 0;
  // Line `line` (from 1, a cut line counted once) of the dump file gave no packet, for `why`
  // (not a whole packet, or a packet number that composes negative), and was skipped. Does
  // nothing unless overridden.
  virtual void skipped(std::int64_t line, SkipReason why);
  // A hint, given some lines before packet(PN, ...) is: the sink may fetch what that call will
  // need. A line given here may still not come as a packet (an earlier line can end the
  // reading). Does nothing unless overridden.
  virtual void packet_ahead(std::int32_t /*PN*/) {}

 protected:
  ~PacketSink() = default;
};

// Where a reading of a dump file starts, or where it stopped: byte `offset` of the file, after
// `lines` of its lines.
struct DumpPlace {
  std::int64_t offset = 0;
  std::int64_t lines = 0;
};

class DumpReader {
 public:
  // Takes the memory of a batch of lines (may throw std::bad_alloc); read() allocates nothing.
  DumpReader();

  // Reads the dump file at `path` line by line and tells `sink` of every packet line, its packet
  // number reduced modulo mcomsize. Lines that are not whole packets, and packet lines whose
  // number composes to a negative value, are skipped and told of as skipped. Ends with
  // kReadFileOpen (with the system's error) when the file cannot be opened or read or is not a
  // regular file (a FIFO does not block it), with kNotImageData (detail: the ID) at the first
  // line whose ID is not image data, else kNone. Requires a range that fits (range_fits()).
  //
  // From `from` on, the file is read from there, its lines numbered on after from.lines; a file
  // shorter than from.offset cannot be read (kReadFileOpen, EINVAL).
  [[nodiscard]] Outcome read(const char* path, const Range& range, PacketSink& sink,
                             const DumpPlace& from = {});

  // After read(): the bytes of the file that it read (from its start), and where a reading of
  // what is later appended would start, the held line's start when a line was held back;
  // `resumable` false when no such reading goes on where this one stopped (it failed, or
  // ended in a line without its line feed that it read, or inside a cut line).
  std::int64_t bytes_read() const { return end_; }
  DumpPlace stop() const { return stop_; }
  bool resumable() const { return resumable_; }

  // After read(): the lines read from the file, the line that ended the reading included.
  std::int64_t lines_read() const { return lines_read_; }

  // See LineReader::set_hold_unterminated(); held(): the last read() held a line back.
  void set_hold_unterminated(bool on) { lines_.set_hold_unterminated(on); }
  bool held() const { return lines_.held(); }
  // After read(): the file ended in a line without its line feed (LineReader::
  // ended_unterminated()), read as line lines_read() or held back as line lines_read() + 1.
  bool ended_unterminated() const { return lines_.ended_unterminated(); }
  // After a read() that held a line back: the packet number it would carry, reduced modulo
  // the range's mcomsize, as far as its first four values tell (an ID of image data and the
  // three of the number); -1 when they do not.
  std::int32_t held_packet() const { return held_packet_; }

 private:
  // The lines of the sender's shape that the buffer holds ahead are converted in batches of up
  // to this many before any of their payloads is placed: converting and placing one line after
  // the other takes longer.
  static constexpr std::size_t kBatchLines = 64;

  // What line `da` of kind `kind` (skipped for `why`) does, its packet number reduced to `PN`
  // (-1 when it composes negative); false when it ends the reading, with `outcome` set.
  bool take(LineKind kind, SkipReason why, const PacketValues& da, std::int32_t PN,
            const Range& range, PacketSink& sink, Outcome& outcome);

  // Packet `PN` (-1: none) of a line just converted may follow: its payload's memory is
  // fetched ahead, or the sink is told.
  void hint(std::int32_t PN, const Range& range, PacketSink& sink) const;
  // Converts the lines of the sender's shape that the buffer holds ahead, up to the first that
  // is not, and then takes them in order. False when one ends the reading; `all`: there was
  // one and the buffer held no line ahead of another shape.
  bool take_batch(SenderShapeConverter convert, const Range& range, PacketSink& sink,
                  Outcome& outcome, bool& all);

  // Opens the file at `path` into `file`, to be read from byte `offset` on.
  static Outcome open_from(const char* path, std::int64_t offset, InputFile& file);
  // After the reading ended with `outcome`: where it stopped, and whether it can go on there.
  void note_stop(const Outcome& outcome);

  LineReader lines_;
  PacketValues da_{};
  std::unique_ptr<PacketValues[]> batch_;
  const char* starts_[kBatchLines] = {};
  std::int32_t numbers_[kBatchLines] = {};  // each converted line's packet number, -1: none
  DirectPlacement direct_{};
  std::int64_t lines_read_ = 0;
  std::int32_t held_packet_ = -1;
  std::int64_t end_ = 0;
  DumpPlace stop_;
  bool resumable_ = false;
};

}  // namespace imgrebuild
