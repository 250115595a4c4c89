// Reading one entry's dump file: every packet line is marked and placed in the image.
#pragma once

#include <cstdint>

#include "dump/packet_line.h"
#include "entry/entry.h"
#include "base/failure.h"
#include "base/image.h"
#include "base/line_reader.h"
#include "reception/reception.h"

namespace imgrebuild {

class DumpReader {
 public:
  // Clears the received flags of packets 0 to mcomsize - 1 (mcomsize <= kMaxPackets).
  void prepare(std::int64_t mcomsize);

  // Reads the dump file at `path` line by line. For every packet line: reduces its packet
  // number modulo mcomsize, sets judge[PN], tells `reception`, and places the payload. Lines
  // that are not packets are skipped without a word, and so are packet numbers that compose to
  // a negative value. Ends with kReadFileOpen when the file cannot be opened or read, with
  // kNotImageData (detail: the ID) at the first line whose ID is not image data, else kNone.
  Outcome read(const char* path, const Range& range, Image& image, Reception& reception);

  const std::int32_t* judge() const { return judge_; }

 private:
  LineReader lines_;
  std::int32_t judge_[kMaxPackets] = {};
  PacketValues da_{};
};

}  // namespace imgrebuild
