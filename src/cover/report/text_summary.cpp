#include "cover/report/text_summary.h"

#include <cstdio>
#include <cstring>

#include "cover/report/message.h"
#include "cover/report/page_ranges.h"
#include "cover/survey/forecast.h"
#include "cover/survey/limits.h"
#include "cover/text/escape.h"
#include "entry/entry.h"

namespace imgrebuild::cover {
namespace {

constexpr int kColumns = 80;
constexpr int kIndent = 4;
constexpr int kListLines = 4;

// Writes the row's first columns and returns the column reached.
int put_columns(TextOut& out, const char* entries, const char* range, const char* dumps,
                const char* received) {
  char row[4096 + 256];
  const int n =
      std::snprintf(row, sizeof row, "%-8s %-14s %-22s %9s  ", entries, range, dumps, received);
  put_shown(out, row);
  return n;
}

// Lays out the first `shown` of `count` ranges from column `column`, followed by " (+N more)"
// when some are left out; writes them when `out` is not null. Returns false when they need more
// than kListLines lines; `placed` is then how many ranges did fit.
bool lay_out(TextOut* out, int column, const PacketRange* ranges, std::int32_t shown,
             std::int32_t count, std::int32_t& placed) {
  placed = 0;
  int col = column;
  int line = 1;
  auto place = [&](int width) {
    if (col + width <= kColumns || col == kIndent) return true;
    if (line == kListLines) return false;
    if (out != nullptr) out->put("\n    ");
    col = kIndent;
    ++line;
    return true;
  };
  for (std::int32_t r = 0; r < shown; ++r) {
    const bool comma = r + 1 < shown;
    const int width = range_chars(ranges[r]) + (comma ? 1 : 0);
    if (!place(width)) return false;
    ++placed;
    if (out != nullptr) {
      put_range(*out, ranges[r]);
      if (comma) out->put(',');
    }
    col += width;
  }
  if (shown < count) {
    char marker[32];
    const int width = std::snprintf(marker, sizeof marker, " (+%d more)", count - shown);
    if (!place(width)) return false;
    if (out != nullptr) out->put(col == kIndent ? marker + 1 : marker);
  }
  return true;
}

}  // namespace

void put_wrapped_ranges(TextOut& out, int column, Span<PacketRange> runs) {
  const PacketRange* const ranges = runs.begin();
  const std::int32_t count = runs.size();
  if (count == 0) {
    out.put("none\n");
    return;
  }
  if (column + range_chars(ranges[0]) > kColumns) {  // the row's columns leave no room
    out.put("\n    ");
    column = kIndent;
  }
  std::int32_t shown = count;
  std::int32_t placed = 0;
  if (!lay_out(nullptr, column, ranges, shown, count, placed)) {
    // Fewer than fit without the marker, until the marker fits too.
    shown = placed;
    while (shown > 0 && !lay_out(nullptr, column, ranges, shown, count, placed)) --shown;
  }
  lay_out(&out, column, ranges, shown, count, placed);
  out.put('\n');
}

template <typename Entry>
void format_entries(char* text, std::size_t size, Span<Entry> entries, std::int32_t count) {
  const std::int32_t kept = entries.size();
  std::size_t used = 0;
  text[0] = '\0';
  for (std::int32_t k = 0; k < kept;) {
    std::int32_t last = k;
    while (last + 1 < kept && index_of(entries[last + 1]) == index_of(entries[last]) + 1) ++last;
    const std::int32_t a = index_of(entries[k]), b = index_of(entries[last]);
    const int n = a == b
                      ? std::snprintf(text + used, size - used, "%s%d", k > 0 ? "," : "", a)
                      : std::snprintf(text + used, size - used, "%s%d-%d", k > 0 ? "," : "", a, b);
    if (n < 0 || used + static_cast<std::size_t>(n) >= size) return;
    used += static_cast<std::size_t>(n);
    k = last + 1;
  }
  if (count > kept && used + 1 < size) {
    text[used] = '+';
    text[used + 1] = '\0';
  }
}
template void format_entries(char*, std::size_t, Span<ListedEntry>, std::int32_t);
template void format_entries(char*, std::size_t, Span<std::int32_t>, std::int32_t);

namespace {

// Under a stretch's row: "    settled by copies: 3,15-17" when copies settled packets, and
// with several stations a row per station, "    station 1: 2 dumps, 97 copies, 95 received,
// 3 only, 1 disagreeing".
void put_station_rows(TextOut& out, const StretchCopies& copies) {
  if (!copies.settled.ranges.empty()) {
    out.put("    settled by copies: ");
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

// Before the totals: with several stations a table of each station's counts over all
// stretches, a row per station with its JOBDIR last.
void put_station_totals(TextOut& out, const Findings& f) {
  const Totals& t = f.totals;
  if (t.stations.count < 2) return;
  out.put("station  dumps    copies  received      only  disagreeing  JOBDIR\n");
  for (std::int32_t k = 0; k < t.stations.count; ++k) {
    const StationCounts& c = t.stations.parts[k];
    const char* dir = f.station_dirs != nullptr ? f.station_dirs[k] : "";
    out.say("%-7d %6lld %9lld %9lld %9lld %12lld  ", k + 1, ll(c.dumps), ll(c.copies),
            ll(c.received), ll(c.only), ll(c.disagree));
    put_shown(out, *dir != '\0' ? dir : ".");
    out.put('\n');
  }
}

// The dumps column: the one dump file's name, or the names side by side in `joined` (24 bytes)
// when they fit the column, else their count.
const char* dump_column(const StretchEntries& e, char* joined) {
  if (e.count == 1 && e.listed[0].name != nullptr) return e.listed[0].name;
  std::size_t used = 0;
  bool fit = e.listed.size() == e.count;
  for (std::int32_t k = 0; fit && k < e.listed.size(); ++k) {
    const char* name = e.listed[k].name;
    fit = name != nullptr;
    const std::size_t n = fit ? std::strlen(name) : 0;
    fit = fit && used + (k > 0 ? 1 : 0) + n <= 22;
    if (fit) {
      if (k > 0) joined[used++] = ' ';
      std::memcpy(joined + used, name, n);
      used += n;
    }
  }
  joined[used] = '\0';
  if (!fit) (void)std::snprintf(joined, 24, "%d dump files", e.count);
  return joined;
}

}  // namespace

void put_forecast_sentence(TextOut& out, const Totals& t) {
  // At the rate at which the first passes brought packets, the passes that bring the rest.
  const Forecast f = forecast(t.packets.lacked, t.first_pass.sent, t.first_pass.received);
  if (f.passes_95 < 0) {
    out.put("forecast: none (no first pass brought a packet)");
    return;
  }
  // The per cent signs as arguments: the fixed text stays words alone.
  out.say(
      "forecast: %lld more %s for 95 %s, %lld for 99 %s (the first passes brought %.1f %s of "
      "their packets)",
      ll(f.passes_95), f.passes_95 == 1 ? "pass" : "passes", "%", ll(f.passes_99), "%",
      100.0 * f.rate, "%");
}

void TextSummary::job(const Header& header) {
  out_.say("imagesize %d, numfile %d, SC_S %d\n", header.imagesize, header.numfile, header.SC_S);
  put_columns(out_, "entries", "range", "dumps", "received");
  out_.put("lacked\n");
}

void TextSummary::stretch(const StretchVerdict& st) {
  char entries[96];
  format_entries(entries, sizeof entries, st.entries.listed, st.entries.count);
  char joined[24];
  const char* dumps = dump_column(st.entries, joined);
  char received[32];
  (void)std::snprintf(received, sizeof received, "%d/%d", st.received, st.judged);
  const int column = put_columns(out_, entries, range_text(st.range).c_str(), dumps, received);
  put_wrapped_ranges(out_, column, st.lacked.ranges);
  if (!st.conflicts.ranges.empty()) {
    out_.put("    conflicts: ");
    put_wrapped_ranges(out_, 15, st.conflicts.ranges);
  }
  put_station_rows(out_, st.copies);
  if (st.suppliers.count > 0) {
    char others[96];
    format_entries(others, sizeof others, st.suppliers.listed, st.suppliers.count);
    out_.say("    bytes also from %s %s\n", st.suppliers.count == 1 ? "entry" : "entries", others);
  }
  for (const Problem* problem : st.problems.listed) {
    out_.put("    problem: ");
    put_problem(out_, *problem);
    out_.put('\n');
  }
  if (st.problems.not_listed() > 0) {
    out_.say("    and %d more problems\n", st.problems.not_listed());
  }
}

namespace {

// The checksum's verdict, with --expect.
void put_check(TextOut& out, const Findings& f) {
  const Totals& t = f.totals;
  if (t.check.result == CheckResult::kNone) return;
  const char* const name = f.expected != nullptr ? f.expected->name() : "";
  if (t.check.result == CheckResult::kPassed) {
    out.say("checksum %s: matches", name);
    if (t.check.settled > 0) {
      out.say(", %lld %s in conflict settled by it", ll(t.check.settled),
              t.check.settled == 1 ? "byte" : "bytes");
    }
    out.put('\n');
  } else {
    out.say("checksum %s: %s\n", name,
            t.check.result == CheckResult::kFailed ? "does not match"
                                                   : "not checked, bytes are wanted");
  }
}

// Calls visit(first, last) for each run of the image's pages (0-based) that hold a byte no entry
// covers, pages next to each other joined, in order.
template <typename Visit>
void uncovered_pages(const Findings& f, Visit visit) {
  const std::int64_t image = f.imagesize();
  std::int64_t first = -1, last = -1;
  for (std::int64_t p = 0; p < image;) {
    const std::int64_t end = f.account.end_of_run(p, image);
    if (f.account.state(p) == ByteState::kUncovered) {
      if (first >= 0 && p / kPageBytes > last + 1) visit(first, last);
      if (first < 0 || p / kPageBytes > last + 1) first = p / kPageBytes;
      last = (end - 1) / kPageBytes;
    }
    p = end;
  }
  if (first >= 0) visit(first, last);
}

// "not covered: pages 0:6-0:7 0:9-0:11", the page ranges as request lines write them, as many
// as 80 columns hold, then " (+N more)".
void put_uncovered_pages(TextOut& out, const Findings& f) {
  if (f.totals.bytes[ByteState::kUncovered] == 0) return;
  std::int64_t count = 0;
  uncovered_pages(f, [&](std::int64_t, std::int64_t) { ++count; });
  constexpr int kMore = 16;  // room for " (+N more)"
  char line[kColumns + 1] = "not covered: pages";
  int used = static_cast<int>(std::strlen(line));
  std::int64_t shown = 0;
  bool full = false;
  uncovered_pages(f, [&](std::int64_t first, std::int64_t last) {
    if (full) return;
    char range[kPageRangeText];
    const int n = 1 + static_cast<int>(format_page_range(range, {first, last}, f.header.SC_S));
    if (used + n > (shown + 1 < count ? kColumns - kMore : kColumns)) {
      full = true;
      return;
    }
    line[used] = ' ';
    std::memcpy(line + used + 1, range, static_cast<std::size_t>(n));  // its NUL too
    used += n;
    ++shown;
  });
  out.put(line);
  if (shown < count) out.say(" (+%lld more)", static_cast<long long>(count - shown));
  out.put('\n');
}

// The image's bytes and pages, each once, and the checksum's verdict.
void put_image_totals(TextOut& out, const Findings& f) {
  const Totals& t = f.totals;
  const ByteCounts& b = t.bytes;
  const std::int64_t image = f.imagesize();
  const double per_cent =
      image > 0 ? 100.0 * static_cast<double>(b[ByteState::kReceived]) / static_cast<double>(image)
                : 0.0;
  out.say("bytes: %lld received (%.2f %%), %lld lacked, %lld not covered, %lld in conflict\n",
          ll(b[ByteState::kReceived]), per_cent, ll(b[ByteState::kLacked]),
          ll(b[ByteState::kUncovered]), ll(b[ByteState::kConflict]));
  if (b.settled > 0) {
    out.say("       %lld settled by a majority of their copies%s, in %lld pages\n", ll(b.settled),
            t.check.settled > 0 ? " or by the checksum" : "", ll(b.pages_settled));
  }
  if (b.past_image_covered > 0) {
    out.say("       %lld past the image (not judged)\n", ll(b.past_image_covered));
  }
  out.say("pages: %lld received, %lld lacked, %lld not covered, %lld in conflict, of %lld\n",
          ll(b.page(ByteState::kReceived)), ll(b.page(ByteState::kLacked)),
          ll(b.page(ByteState::kUncovered)), ll(b.page(ByteState::kConflict)),
          ll(pages_for(image)));
  put_uncovered_pages(out, f);
  put_check(out, f);
}

}  // namespace

void TextSummary::finished(const Findings& f) {
  const Totals& t = f.totals;
  for (const Problem& problem : f.loose) {
    out_.put("problem: ");
    put_problem(out_, problem);
    out_.put('\n');
  }
  for (const Note& note : f.notes) {
    out_.put("note: ");
    put_note(out_, note);
    out_.put('\n');
  }
  if (t.notes > f.notes.size()) {
    out_.say("and %lld more notes\n", static_cast<long long>(t.notes - f.notes.size()));
  }
  put_station_totals(out_, f);
  put_image_totals(out_, f);
  out_.say("total: %lld %s, %lld %s, %lld received, %lld lacked\n", ll(t.stretches),
           t.stretches == 1 ? "stretch" : "stretches", ll(t.packets.judged),
           t.packets.judged == 1 ? "packet" : "packets", ll(t.packets.received),
           ll(t.packets.lacked));
  if (t.packets.conflicts > 0 || t.problems > 0) {
    out_.say("       %lld in conflict, %lld %s, %lld %s refused\n", ll(t.packets.conflicts),
             ll(t.problems), t.problems == 1 ? "problem" : "problems", ll(t.refused),
             t.refused == 1 ? "entry" : "entries");
  }
  if (t.entries_left_out > 0) {
    out_.say(
        "       %lld entries of ranges past the table of %d stretches (their bytes are "
        "counted)\n",
        ll(t.entries_left_out), kMaxStretches);
  }
  if (t.packets.lacked > 0) {
    put_forecast_sentence(out_, t);
    out_.put('\n');
  }
  out_.put(t.finished() ? "finished\n" : "not finished\n");
}

}  // namespace imgrebuild::cover
