/*
 * Turns the View of one survey into text in two forms: a JSON object on one line, or a block of
 * terminal lines drawn over the previous block. Both take their figures from the same View and
 * print times through format_utc. The terminal form keeps state between calls: the number of lines
 * it last wrote, which tells the next call how far to move the cursor up, and a key of the totals
 * with the time it last changed. Other output to that terminal between two drawings would put the
 * next one in the wrong place.
 */
#include "cover/live_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cover/json_report.h"
#include "cover/station_report.h"

namespace imgrebuild::cover {
namespace {

// The civil date of day `days` since 1970-01-01 (proleptic Gregorian calendar).
void civil_from_days(std::int64_t days, std::int64_t& y, int& m, int& d) {
  // Counts from 0000-03-01 instead, so that a leap day is the last day of its year and the month
  // arithmetic needs no leap case. Day 0 becomes 719468: era 4, day 135080 of it, year 369 of the
  // era, day 306 of that year, month index 10, which gives 1970-01-01.
  days += 719468;
  // An era is 400 years, 146097 days. The subtraction makes the division round down for negative
  // days too, so that doe stays within 0 to 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that starts in March, so they belong to the next civil year:
  // 1600 + 369 becomes 1970 for day 0.
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

// Folds the totals into one number, so that draw can tell a change without keeping a copy of them.
// Multiplying after each xor makes the order count. Pending lines and bytes are left out, so a
// change in them alone does not move the time of the last change.
std::uint64_t key_of(const Totals& t) {
  std::uint64_t key = 1469598103934665603ULL;
  for (const std::int64_t v :
       {t.bytes[ByteState::kReceived], t.bytes[ByteState::kLacked], t.bytes[ByteState::kUncovered],
        t.bytes[ByteState::kConflict], t.bytes.settled, t.received, t.problems,
        std::int64_t{t.stretches}}) {
    key = (key ^ static_cast<std::uint64_t>(v)) * 1099511628211ULL;
  }
  return key;
}

// The noun that follows the count `n`: `one` after 1, `many` after every other count.
const char* noun(std::int64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

}  // namespace

void format_utc(double time, char* out) {
  time = std::clamp(time, 0.0, 253402300799.0);  // up to the end of year 9999
  // Rounds to milliseconds before splitting, so that a carry reaches the seconds: 0.9996 becomes
  // 1000 ms and prints as 00:00:01.000, not as a fraction of 1000.
  const auto ms_total = static_cast<std::int64_t>(std::floor(time * 1000.0 + 0.5));
  const std::int64_t secs = ms_total / 1000 - (ms_total % 1000 < 0 ? 1 : 0);
  const auto ms = static_cast<int>(ms_total - secs * 1000);
  const std::int64_t days = secs / 86400 - (secs % 86400 < 0 ? 1 : 0);
  const auto in_day = static_cast<int>(secs - days * 86400);
  std::int64_t y = 0;
  int m = 0, d = 0;
  civil_from_days(days, y, m, d);
  (void)std::snprintf(out, 32, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(y) % 10000,
                      m % 100, d % 100, in_day / 3600 % 100, in_day / 60 % 60, in_day % 60,
                      ms % 1000);
}

void put_json_line(TextOut& out, const View& view) {
  char time[32];
  format_utc(view.time, time);
  const Totals& t = view.totals;
  // "bytes", "finished", "total" and the stations' totals as --format=json writes them.
  out.say("{\"time\": \"%s\", \"format_version\": %d, \"imagesize\": %d, ", time,
          kJsonFormatVersion, view.header.imagesize);
  put_json_bytes(out, t.bytes, ", ");
  put_station_totals_json(out, t, view.station_dirs, true);
  out.put(", ");
  put_json_verdict(out, t, ", ");
  out.say(", \"pending\": {\"lines\": %lld, \"bytes\": %lld}",
          static_cast<long long>(t.pending_lines), static_cast<long long>(t.pending_bytes));
  out.say(", \"request_lines\": %d, \"status\": %d", view.requests.lines, view.status);
  // A survey that did not read its job whole says why.
  if (view.failed) {
    out.put(", \"error\": ");
    put_json_problem(out, view.failure);
  }
  out.put("}\n");
}

void LiveView::draw(const View& view, const char* job_dir, int columns, int rows) {
  const Totals& t = view.totals;
  const ByteCounts& bytes = t.bytes;
  const std::int64_t image_bytes = view.image_bytes();
  const std::uint64_t key = key_of(t);
  // A last_change_ of 0 marks the first drawing, which counts as a change whatever its key is.
  if (key != last_key_ || last_change_ == 0) {
    last_key_ = key;
    last_change_ = view.time;
  }
  // At least 8 rows leave room for two stretches below, even where the terminal reports less.
  columns = std::max(columns, 40);
  rows = std::max(rows, 8);
  // Back to the top of the last drawing; every line is cleared to its end as it is written, and
  // whatever the last drawing had below is cleared at the end. All in one write, so that the
  // terminal shows no half-drawn view.
  if (lines_drawn_ > 0) out_.say("\r\x1b[%dA", lines_drawn_);
  int lines = 0;
  char line[1024];
  // The last column stays free, so that a full line does not wrap: a wrapped line would take two
  // rows but count as one, and the next drawing would start too low.
  auto put_line = [&](const char* text) {
    (void)out_.put_shown(text, static_cast<std::size_t>(columns - 1));
    out_.put("\x1b[K\n");
    ++lines;
  };
  (void)std::snprintf(line, sizeof line, "imgcover --watch %s: imagesize %d, numfile %d, SC_S %d",
                      *job_dir != '\0' ? job_dir : ".", view.header.imagesize, view.header.numfile,
                      view.header.SC_S);
  put_line(line);
  // The other 46 columns are for the range, the percentage and the lacked count. 80 columns give a
  // bar of 34 cells; 40 columns would give -6 and get the minimum of 10.
  const int bar = std::clamp(columns - 46, 10, 60);
  std::int32_t stretches_shown = 0;
  const int room = rows - 6;
  for (std::int32_t b = 0; b < view.block_count; ++b) {
    const ViewBlock& k = view.blocks[b];
    // Blocks without a stretch take no row and are not counted, so that stretches_shown can be
    // compared with the total of stretches below.
    if (!k.stretch) continue;
    if (stretches_shown == room) break;
    ++stretches_shown;
    // A stretch with nothing judged shows as 0 per cent rather than dividing by zero.
    const double share =
        k.judged > 0 ? static_cast<double>(k.received) / static_cast<double>(k.judged) : 0.0;
    // Rounds down, so that the bar is full only when everything judged is received: 999 of 1000
    // fills 33 of 34 cells.
    const int filled = static_cast<int>(share * bar);
    char range[64];
    (void)std::snprintf(range, sizeof range, "%d:%d-%d:%d", k.SSC, k.SP, k.ESC, k.EP);
    int n = std::snprintf(line, sizeof line, "%-17s [", range);
    for (int c = 0; c < bar && n + 2 < static_cast<int>(sizeof line); ++c) {
      line[n++] = c < filled ? '#' : '.';
    }
    (void)std::snprintf(line + n, sizeof line - n, "] %6.2f %%  %lld lacked", 100.0 * share,
                        static_cast<long long>(k.lacked));
    put_line(line);
  }
  if (stretches_shown < t.stretches) {
    const std::int64_t more = t.stretches - stretches_shown;
    (void)std::snprintf(line, sizeof line, "... and %lld more %s", static_cast<long long>(more),
                        noun(more, "stretch", "stretches"));
    put_line(line);
  }
  const double per_cent = image_bytes > 0
                              ? 100.0 * static_cast<double>(bytes[ByteState::kReceived]) /
                                    static_cast<double>(image_bytes)
                              : 0.0;
  const auto ll = [](std::int64_t v) { return static_cast<long long>(v); };
  (void)std::snprintf(line, sizeof line,
                      "bytes: %.2f %% received, %lld lacked, %lld not covered, %lld in conflict, "
                      "%lld settled",
                      per_cent, ll(bytes[ByteState::kLacked]), ll(bytes[ByteState::kUncovered]),
                      ll(bytes[ByteState::kConflict]), ll(bytes.settled));
  put_line(line);
  // The stretches' packets are on their rows: a byte in several stretches counts in each.
  (void)std::snprintf(line, sizeof line,
                      "pages: %lld of %lld received, %lld lacked, %lld not covered, %lld in "
                      "conflict; %lld %s",
                      ll(bytes.page(ByteState::kReceived)), ll((image_bytes + 255) / 256),
                      ll(bytes.page(ByteState::kLacked)), ll(bytes.page(ByteState::kUncovered)),
                      ll(bytes.page(ByteState::kConflict)), ll(t.stretches),
                      noun(t.stretches, "stretch", "stretches"));
  put_line(line);
  char changed[32], surveyed[32];
  format_utc(last_change_, changed);
  format_utc(view.time, surveyed);
  // Index 19 is the point before the milliseconds, and the text from index 11 on is the time of
  // day: "2024-05-01T12:03:04.250Z" prints as "12:03:04".
  changed[19] = surveyed[19] = '\0';  // to the second
  (void)std::snprintf(line, sizeof line, "%d %s, %lld %s; last change %s UTC, surveyed %s UTC",
                      view.requests.lines,
                      noun(view.requests.lines, "request line", "request lines"),
                      static_cast<long long>(t.problems), noun(t.problems, "problem", "problems"),
                      changed + 11, surveyed + 11);
  put_line(line);
  if (t.pending_lines > 0) {
    (void)std::snprintf(
        line, sizeof line, "pending: %lld %s without a line feed yet, %lld bytes (not received)",
        static_cast<long long>(t.pending_lines), noun(t.pending_lines, "last line", "last lines"),
        static_cast<long long>(t.pending_bytes));
    put_line(line);
  }
  if (view.failed) {
    // Stays empty when the failure has no line number. The limits on file and reason below keep
    // the whole message within `line`, so that a long path cannot push out the reason.
    char at[32] = "";
    if (view.failure.line > 0) {
      (void)std::snprintf(at, sizeof at, ": line %lld", static_cast<long long>(view.failure.line));
    }
    (void)std::snprintf(line, sizeof line, "the survey failed: %.700s%s: %.159s", view.failure.file,
                        at, view.failure.reason);
    put_line(line);
  }
  (void)std::snprintf(line, sizeof line, "%s",
                      t.finished() ? "finished" : "not finished (Ctrl+C ends the watch)");
  put_line(line);
  out_.put("\x1b[J");
  // Each line ended in a line feed, so the cursor now stands this many rows below the top of the
  // drawing.
  lines_drawn_ = lines;
}

}  // namespace imgrebuild::cover
