#include "cover/report/csv_report.h"

#include <cstring>

#include "cover/report/page_ranges.h"
#include "cover/report/station_report.h"

namespace imgrebuild::cover {

const char* csv_kind(ByteState state) {
  switch (state) {
    case ByteState::kReceived:
      return "received";
    case ByteState::kConflict:
      return "conflict";
    case ByteState::kLacked:
      return "lacked";
    case ByteState::kUncovered:
      return "not_covered";
  }
  return "";
}

void CsvReport::job(const Header& header) {
  SC_S_ = header.SC_S;
  imagesize_ = header.imagesize > 0 ? header.imagesize : 0;
  out_.put("kind,offset,size,pages,entry,file,line,count,reason\n");
}

void CsvReport::stretch(const StretchVerdict& st) { put_station_csv(out_, st, imagesize_, SC_S_); }

void CsvReport::finished(const Findings& f) {
  const ImageAccount& account = f.account;
  const std::int64_t imagesize = f.imagesize();
  for (std::int64_t p = 0; p < imagesize;) {
    const std::int64_t end = account.end_of_run(p, imagesize);
    out_.say("%s,%lld,%lld,", csv_kind(account.state(p)), static_cast<long long>(p),
             static_cast<long long>(end - p));
    put_page_range(out_, pages_of(p, end), SC_S_);
    out_.put(",,,,,\n");
    p = end;
  }
  for (const Note& n : f.notes) {
    out_.say("%s,,,,%d,", note_kind_name(n.kind), n.entry);
    out_.put_csv_cell(n.file);
    const char* reason = n.kind == NoteKind::kLinesSkipped  ? skip_reason_text(n.why)
                         : n.kind == NoteKind::kLastLineCut ? last_line_text(n)
                                                            : "";
    // A reason with a comma in it is quoted, so that it stays one field.
    const char* quote = std::strchr(reason, ',') != nullptr ? "\"" : "";
    out_.say(",%lld,%lld,%s%s%s\n", static_cast<long long>(n.line), static_cast<long long>(n.count),
             quote, reason, quote);
  }
}

}  // namespace imgrebuild::cover
