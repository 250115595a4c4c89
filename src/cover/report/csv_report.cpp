#include "cover/report/csv_report.h"

#include <algorithm>
#include <cstring>

#include "cover/report/message.h"
#include "cover/report/page_ranges.h"
#include "cover/text/escape.h"
#include "dump/placement.h"

namespace imgrebuild::cover {
namespace {

// A stretch's rows: "settled" for each run of packets the copies settled (offset and size of
// their image bytes, their pages, count the packets), and with several stations for each
// station "station_copies", "station_received", "station_only", "station_disagree" (offset,
// size and pages those of the stretch's image bytes, file the JOBDIR, count the number).
void put_station_csv(TextOut& out, const StretchVerdict& st, std::int64_t imagesize,
                     std::int64_t SC_S) {
  const StretchCopies& copies = st.copies;
  auto put_bytes = [&](std::int32_t first_packet, std::int32_t last_packet) {
    const std::int64_t first = payload_span(st.derived, first_packet).first;
    const PayloadSpan last = payload_span(st.derived, last_packet);
    const std::int64_t end = std::max(first, std::min(last.first + last.count, imagesize));
    out.say(",%lld,%lld,", ll(first), ll(end - first));
    put_page_range(out, pages_of(first, std::max(end, first + 1)), SC_S);
  };
  for (const PacketRange& run : copies.settled.ranges) {
    out.put("settled");
    put_bytes(run.first, run.last);
    out.say(",,,,%d,\n", run.packets());
  }
  if (copies.stations.size() < 2) return;
  static constexpr const char* kKinds[] = {"station_copies", "station_received", "station_only",
                                           "station_disagree"};
  for (std::int32_t k = 0; k < copies.stations.size(); ++k) {
    const StationCounts& c = copies.stations[k];
    const std::int64_t values[] = {c.copies, c.received, c.only, c.disagree};
    for (int v = 0; v < 4; ++v) {
      out.put(kKinds[v]);
      put_bytes(0, static_cast<std::int32_t>(st.derived.mcomsize) - 1);
      out.put(",,");
      put_csv_cell(out, copies.dirs[k]);
      out.say(",,%lld,\n", ll(values[v]));
    }
  }
}

}  // namespace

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
    put_csv_cell(out_, n.file);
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
