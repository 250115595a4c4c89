/*
 * Turns stretches into CSV rows as they arrive, keeping nothing between calls, so job() has to
 * come before the first stretch() for the header row to lead.
 */
#include "cover/csv_report.h"

#include "dump/placement.h"

namespace imgrebuild::cover {
namespace {

void put_rows(TextOut& out, const Stretch& st, const char* kind, const PacketRange* ranges,
              std::int32_t count) {
  for (std::int32_t r = 0; r < count; ++r) {
    // The size runs from the first packet's start to the last one's end: starts at 4096 and 6144,
    // the last holding 1000 bytes, give offset 4096 and size 3048.
    const PayloadSpan first = payload_span(st.range, ranges[r].first);
    const PayloadSpan last = payload_span(st.range, ranges[r].last);
    out.say("%d,%d,%d,%d,%d,%d,%s,%d,%d,%d,%lld,%lld\n", st.first_entry, st.last_entry, st.SSC,
            st.SP, st.ESC, st.EP, kind, ranges[r].first, ranges[r].last, ranges[r].packets(),
            static_cast<long long>(first.first),
            static_cast<long long>(last.first + last.count - first.first));
  }
}

}  // namespace

void CsvReport::job(const Header& /*header*/) {
  out_.put("first_entry,last_entry,SSC,SP,ESC,EP,kind,first_packet,last_packet,packets,offset,size\n");
}

void CsvReport::stretch(const Stretch& st) {
  // A count of zero writes no row.
  put_rows(out_, st, "lacked", st.lacked, st.lacked_ranges);
  put_rows(out_, st, "conflict", st.conflicts, st.conflict_ranges);
}

}  // namespace imgrebuild::cover
