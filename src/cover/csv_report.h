// --format=csv: one row per range of lacked packets, and one per range of packets in conflict,
// each with the stretch it belongs to and its bytes in output.bin.
#pragma once

#include "cover/stretch.h"
#include "cover/text_out.h"

namespace imgrebuild::cover {

// Columns: first_entry, last_entry, SSC, SP, ESC, EP, kind ("lacked" or "conflict"),
// first_packet, last_packet, packets, offset and size (the range's payload bytes in output.bin,
// the last packet as far as the stretch's `limit`). A header row first; LF line ends.
class CsvReport final : public SurveySink {
 public:
  explicit CsvReport(TextOut& out) : out_(out) {}
  void job(const Header& header) override;
  void stretch(const Stretch& stretch) override;

 private:
  TextOut& out_;
};

}  // namespace imgrebuild::cover
