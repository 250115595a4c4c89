// Reading one entry's dump file: every packet line is reported with its packet number.
#pragma once

#include <cstdint>

#include "base/failure.h"
#include "base/line_reader.h"
#include "dump/packet_line.h"
#include "entry/entry.h"

namespace imgrebuild {

// Where the dump reader reports each packet line it accepts.
class PacketSink {
 public:
  // A packet line of the dump file carried packet number `PN` (0 <= PN < mcomsize) and the
  // values `da`, valid until the next call.
  virtual void packet(std::int32_t PN, const PacketValues& da) = 0;

 protected:
  ~PacketSink() = default;
};

class DumpReader {
 public:
  // Reads the dump file at `path` line by line and tells `sink` of every packet line, its packet
  // number reduced modulo mcomsize. Lines that are not packets are skipped without a word, and so
  // are packet numbers that compose to a negative value. Ends with kReadFileOpen (with the
  // system's error) when the file cannot be opened or read or is not a regular file (a FIFO does
  // not block it), with kNotImageData (detail: the ID) at the first line whose ID is
  // not image data, else kNone. Requires a range that fits (range_fits()).
  [[nodiscard]] Outcome read(const char* path, const Range& range, PacketSink& sink);

  // After read(): the lines read from the file, the line that ended the reading included.
  std::int64_t lines_read() const { return lines_read_; }

 private:
  LineReader lines_;
  PacketValues da_{};
  std::int64_t lines_read_ = 0;
};

}  // namespace imgrebuild
