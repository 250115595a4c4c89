/*
 * Writes a survey's account as text for 80 columns: a heading, a row for each stretch or refused
 * entry, and the totals. Headings and rows both go through put_columns(), which keeps them aligned
 * and tells where the last column begins. From there put_wrapped_ranges() lists the ranges,
 * letting lay_out() first measure and then write them. The methods share only out_, so the text
 * stands in the order of the calls.
 */
#include "cover/text_summary.h"

#include <cstdio>
#include <cstring>

namespace imgrebuild::cover {
namespace {

constexpr int kColumns = 80;
constexpr int kIndent = 4;
constexpr int kListLines = 4;

// Writes the row's first columns and returns the column reached.
int put_columns(TextOut& out, const char* entries, const char* range, const char* dumps,
                const char* received) {
  char row[4096 + 256];
  // The widths are minimums: a row whose fields all fit ends at column 58 (8+1+14+1+22+1+9+2), and
  // a longer field pushes the rest to the right. The list of ranges must therefore start from the
  // returned column, not from a fixed one.
  const int n = std::snprintf(row, sizeof row, "%-8s %-14s %-22s %9s  ", entries, range, dumps,
                              received);
  out.put(row);
  return n;
}

// Lays out the first `shown` of `count` ranges from column `column`, followed by " (+N more)"
// when some are left out; writes them when `out` is not null. Returns false when they need more
// than kListLines lines; `placed` is then how many ranges did fit.
bool lay_out(TextOut* out, int column, const PacketRange* ranges, std::int32_t shown,
             std::int32_t count, std::int32_t& placed) {
  // The same code measures and writes, so both passes break the lines at the same places.
  placed = 0;
  int col = column;
  int line = 1;
  // Makes room for an item of `width` characters, breaking the line if needed. An item too wide
  // for any line is let through at the indent, since another break would gain nothing.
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
    // The comma counts with its range, so that it can't be pushed past the last column or onto the
    // next line.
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
    // At the start of a line the marker goes without its leading space.
    if (out != nullptr) out->put(col == kIndent ? marker + 1 : marker);
  }
  return true;
}

}  // namespace

void put_wrapped_ranges(TextOut& out, int column, const PacketRange* ranges, std::int32_t count) {
  if (count == 0) {
    out.put("none\n");
    return;
  }
  // This break comes before lay_out() starts to count, so the list still gets all its lines.
  if (column + range_chars(ranges[0]) > kColumns) {  // the row's columns leave no room
    out.put("\n    ");
    column = kIndent;
  }
  std::int32_t shown = count;
  std::int32_t placed = 0;
  // A trial run without output. If 12 of 40 ranges fit, the next trial is 12 with " (+28 more)",
  // then 11 with " (+29 more)", and so on. `shown` is kept apart from `placed`, which each trial
  // overwrites.
  if (!lay_out(nullptr, column, ranges, shown, count, placed)) {
    // Fewer than fit without the marker, until the marker fits too.
    shown = placed;
    while (shown > 0 && !lay_out(nullptr, column, ranges, shown, count, placed)) --shown;
  }
  lay_out(&out, column, ranges, shown, count, placed);
  out.put('\n');
}

void TextSummary::job(const Header& header) {
  out_.say("imagesize %d, numfile %d, SC_S %d\n", header.imagesize, header.numfile, header.SC_S);
  put_columns(out_, "entries", "range", "dumps", "received");
  out_.put("lacked\n");
}

void TextSummary::stretch(const Stretch& st) {
  char entries[32];
  if (st.first_entry == st.last_entry) {
    (void)std::snprintf(entries, sizeof entries, "%d", st.first_entry);
  } else {
    (void)std::snprintf(entries, sizeof entries, "%d-%d", st.first_entry, st.last_entry);
  }
  char range[64];
  (void)std::snprintf(range, sizeof range, "%d:%d-%d:%d", st.SSC, st.SP, st.ESC, st.EP);
  // Holds the 22 characters of the column and the terminator; the count of dump files fits too,
  // whatever its value.
  char joined[24];
  const char* dumps = joined;
  // A single name is shown whole, even when it is wider than its column.
  if (st.dumps == 1 && st.names_kept == 1) {
    dumps = st.names;
  } else {
    // The names side by side when they fit the column, else their count.
    std::size_t used = 0;
    const char* name = st.names;
    // When not all names were kept, a list would pass for the complete one, so the count is shown
    // instead.
    bool fit = st.names_kept == st.dumps;
    for (std::int32_t k = 0; fit && k < st.names_kept; ++k) {
      const std::size_t n = std::strlen(name);
      // The space between names counts: names of 10 and 11 characters take 22 and fit, two of 11
      // take 23 and become "2 dump files".
      fit = used + (k > 0 ? 1 : 0) + n <= 22;
      if (fit) {
        if (k > 0) joined[used++] = ' ';
        std::memcpy(joined + used, name, n);
        used += n;
      }
      name += n + 1;
    }
    joined[used] = '\0';
    if (!fit) (void)std::snprintf(joined, sizeof joined, "%d dump files", st.dumps);
  }
  char received[32];
  (void)std::snprintf(received, sizeof received, "%d/%lld", st.received,
                      static_cast<long long>(st.range.mcomsize));
  const int column = put_columns(out_, entries, range, dumps, received);
  put_wrapped_ranges(out_, column, st.lacked, st.lacked_ranges);
  if (st.conflict_ranges > 0) {
    out_.put("    conflicts: ");
    // 15 is the length of "    conflicts: ", the column at which the list starts.
    put_wrapped_ranges(out_, 15, st.conflicts, st.conflict_ranges);
  }
  for (std::int32_t k = 0; k < st.problems_kept; ++k) {
    out_.put("    problem: ");
    put_problem(out_, st.problems[k]);
    out_.put('\n');
  }
  // Only the first problems are kept with the stretch; the rest are known by their number alone.
  if (st.problem_count > st.problems_kept) {
    out_.say("    and %d more problems\n", st.problem_count - st.problems_kept);
  }
}

void TextSummary::refused(const Problem& problem) {
  char entries[32];
  (void)std::snprintf(entries, sizeof entries, "%d", problem.entry);
  put_columns(out_, entries, "refused", problem.file + problem.name_at, "-");
  out_.put("-\n    problem: ");
  put_problem(out_, problem);
  out_.put('\n');
}

void TextSummary::finished(const Totals& t, const Problem* loose, std::int32_t loose_kept) {
  for (std::int32_t k = 0; k < loose_kept; ++k) {
    if (loose[k].kind == ProblemKind::kRangeRefused) continue;  // shown in its row
    out_.put("problem: ");
    put_problem(out_, loose[k]);
    out_.put('\n');
  }
  // Without packets the share is 0, which avoids a division by zero.
  const double per_cent = t.packets > 0 ? 100.0 * static_cast<double>(t.lacked) /
                                              static_cast<double>(t.packets)
                                        : 0.0;
  out_.say("total: %lld %s, %lld %s, %lld received, %lld lacked (%.2f %%)\n",
           static_cast<long long>(t.stretches), t.stretches == 1 ? "stretch" : "stretches",
           static_cast<long long>(t.packets), t.packets == 1 ? "packet" : "packets",
           static_cast<long long>(t.received), static_cast<long long>(t.lacked), per_cent);
  if (t.conflicts > 0 || t.problems > 0) {
    out_.say("       %lld in conflict, %lld %s, %lld %s refused\n",
             static_cast<long long>(t.conflicts), static_cast<long long>(t.problems),
             t.problems == 1 ? "problem" : "problems", static_cast<long long>(t.refused),
             t.refused == 1 ? "entry" : "entries");
  }
}

}  // namespace imgrebuild::cover
