// --format=csv: one row per run of image bytes of one state (the mapfile's blocks, one for one),
// then one row per note.
#pragma once

#include "cover/survey/stretch.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// Columns: kind, offset, size, pages, entry, file, line, count, reason. A run of bytes:
// kind "received", "lacked", "conflict" or "not_covered", its offset and size in the image
// and the pages that hold it ("SSC:SP-ESC:EP"); the other columns empty. A note: kind
// "lines_skipped" or "lines_past_numfile", the entry (-1 for the job file), the file (quoted,
// '"' doubled), the first line, the count and, for skipped lines, the reason. A header row
// first; LF line ends.
class CsvReport final : public SurveySink {
 public:
  explicit CsvReport(TextOut& out) : out_(out) {}
  void job(const Header& header) override;
  void stretch(const StretchVerdict& stretch) override;
  void finished(const Findings& findings) override;

 private:
  TextOut& out_;
  std::int64_t SC_S_ = 0;
  std::int64_t imagesize_ = 0;
};

// The CSV kind of a byte state.
const char* csv_kind(ByteState state);

}  // namespace imgrebuild::cover
