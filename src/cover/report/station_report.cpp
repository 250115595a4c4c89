/*
 * Writes what copies settled and what each station contributed, as text, JSON or CSV. The
 * functions for one stretch read the copies in its verdict, those for the whole survey the sums in
 * Totals; all write straight to the TextOut and keep nothing between calls. The JSON ones start
 * with a comma, so the caller must already have an object open with a member in it. Text and CSV
 * drop the station rows below two stations, JSON only when there are none.
 */
#include "cover/report/station_report.h"

#include <algorithm>

#include "cover/report/page_ranges.h"
#include "cover/report/text_summary.h"
#include "dump/placement.h"

namespace imgrebuild::cover {
namespace {

long long ll(std::int64_t v) { return static_cast<long long>(v); }

}  // namespace

void put_station_rows(TextOut& out, const StretchVerdict& st) {
  const StretchCopies& copies = st.copies;
  if (!copies.settled.ranges.empty()) {
    out.put("    settled by copies: ");
    // 23 is the width of the label just written, so wrapping counts from the right column; the
    // call also ends the line.
    put_wrapped_ranges(out, 23, copies.settled.ranges);
  }
  if (copies.stations.size() < 2) return;
  for (std::int32_t k = 0; k < copies.stations.size(); ++k) {
    const StationCounts& c = copies.stations[k];
    out.say("    station %d: %lld %s, %lld copies, %lld received, %lld only, %lld disagreeing\n",
            k + 1, ll(c.dumps), c.dumps == 1 ? "dump" : "dumps", ll(c.copies), ll(c.received),
            ll(c.only), ll(c.disagree));
  }
}

void put_station_totals(TextOut& out, const Findings& f) {
  const Totals& t = f.totals;
  if (t.station_count < 2) return;
  out.put("station  dumps    copies  received      only  disagreeing  JOBDIR\n");
  for (std::int32_t k = 0; k < t.station_count; ++k) {
    const StationCounts& c = t.stations[k];
    // Without a directory list the name is empty, and an empty name is shown as "." below.
    const char* dir = f.station_dirs != nullptr ? f.station_dirs[k] : "";
    out.say("%-7d %6lld %9lld %9lld %9lld %12lld  ", k + 1, ll(c.dumps), ll(c.copies),
            ll(c.received), ll(c.only), ll(c.disagree));
    out.put_shown(*dir != '\0' ? dir : ".");
    out.put('\n');
  }
}

void put_station_json(TextOut& out, const StretchVerdict& st) {
  const StretchCopies& copies = st.copies;
  out.put(", \"settled\": [");
  for (std::int32_t r = 0; r < copies.settled.ranges.size(); ++r) {
    const PacketRange& run = copies.settled.ranges[r];
    out.say(r == 0 ? "[%d, %d]" : ", [%d, %d]", run.first, run.last);
  }
  out.put(']');
  // A single station is still written here; only an empty list leaves the member out.
  if (copies.stations.empty()) return;
  out.put(", \"stations\": [");
  for (std::int32_t k = 0; k < copies.stations.size(); ++k) {
    const StationCounts& c = copies.stations[k];
    out.say(
        "%s{\"dumps\": %lld, \"copies\": %lld, \"received\": %lld, \"only\": %lld, "
        "\"disagree\": %lld}",
        k > 0 ? ", " : "", ll(c.dumps), ll(c.copies), ll(c.received), ll(c.only), ll(c.disagree));
  }
  out.put(']');
}

void put_station_totals_json(TextOut& out, const Totals& t, const char* const* dirs,
                             bool one_line) {
  if (t.station_count == 0) return;
  // The three separators differ only in white space, so both layouts hold the same members.
  const char* const gap = one_line ? ", " : ",\n  ";
  const char* const first = one_line ? "" : "\n    ";
  const char* const next = one_line ? ", " : ",\n    ";
  out.say("%s\"vote\": %s%s\"settled\": %lld%s\"stations\": [", gap,
          t.keep_conflicts ? "false" : "true", gap, ll(t.settled), gap);
  for (std::int32_t k = 0; k < t.station_count; ++k) {
    const StationCounts& c = t.stations[k];
    out.say("%s{\"dir\": ", k > 0 ? next : first);
    out.put_json_string(dirs != nullptr ? dirs[k] : "");
    out.say(
        ", \"dumps\": %lld, \"copies\": %lld, \"received\": %lld, \"only\": %lld, "
        "\"disagree\": %lld}",
        ll(c.dumps), ll(c.copies), ll(c.received), ll(c.only), ll(c.disagree));
  }
  out.put(one_line ? "]" : "\n  ]");
}

void put_station_csv(TextOut& out, const StretchVerdict& st, std::int64_t imagesize,
                     std::int64_t SC_S) {
  const StretchCopies& copies = st.copies;
  auto put_bytes = [&](std::int32_t first_packet, std::int32_t last_packet) {
    const std::int64_t first = payload_span(st.derived, first_packet).first;
    const PayloadSpan last = payload_span(st.derived, last_packet);
    // Cut at the image's end and never below `first`: with an imagesize of 1000, bytes 900 to 1099
    // give offset 900 and size 100, and a run starting at 1200 gives size 0.
    const std::int64_t end = std::max(first, std::min(last.first + last.count, imagesize));
    out.say(",%lld,%lld,", ll(first), ll(end - first));
    // At least one byte is passed on, so a run of size 0 still names a page.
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
    // Same order as kKinds, since one index picks both the row's name and its number.
    const std::int64_t values[] = {c.copies, c.received, c.only, c.disagree};
    for (int v = 0; v < 4; ++v) {
      out.put(kKinds[v]);
      // Packets 0 to mcomsize - 1 are the whole stretch, so its four rows per station repeat the
      // same offset, size and pages.
      put_bytes(0, static_cast<std::int32_t>(st.derived.mcomsize) - 1);
      // Two commas on each side of the directory match the four in a "settled" row, which keeps
      // the count in the same column.
      out.put(",,");
      out.put_csv_cell(copies.dirs[k]);
      out.say(",,%lld,\n", ll(values[v]));
    }
  }
}

}  // namespace imgrebuild::cover
