#include "cover/watch/live_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/hash.h"
#include "cover/report/json_report.h"
#include "cover/report/message.h"
#include "cover/text/escape.h"
#include "cover/text/utc_time.h"
#include "entry/entry.h"

namespace imgrebuild::cover {
namespace {

std::uint64_t key_of(const Totals& t) {
  std::uint64_t key = kHashStart;
  for (const std::int64_t v :
       {t.bytes[ByteState::kReceived], t.bytes[ByteState::kLacked], t.bytes[ByteState::kUncovered],
        t.bytes[ByteState::kConflict], t.bytes.settled, t.packets.received, t.problems,
        std::int64_t{t.stretches}}) {
    key = hash_number(key, v);
  }
  return key;
}

// The counts of a stretch, to tell a change.
std::uint64_t key_of(const MapBlock& k) {
  const MapPackets& p = k.packets;
  std::uint64_t key = kHashStart;
  for (const std::int64_t v :
       {p.judged, p.received, p.lacked, p.conflicts, std::int64_t{p.dumps}, k.cells}) {
    key = hash_number(key, v);
  }
  return key;
}

// The noun that follows the count `n`: `one` after 1, `many` after every other count.
const char* noun(std::int64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

}  // namespace

void put_json_freshness(TextOut& out, const View& view) {
  char at[32];
  auto put_time = [&](double time) {
    if (time <= 0) {
      out.put("null");
      return;
    }
    format_utc(time, at);
    out.say("\"%s\"", at);
  };
  out.put(", \"fresh\": {\"surveyed\": ");
  put_time(view.times.surveyed);
  out.put(", \"newest_dump\": ");
  put_time(view.times.newest_dump);
  out.put(", \"delivered\": [");
  for (std::int32_t k = 0; k < std::max(view.totals.stations.count, 1); ++k) {
    if (k > 0) out.put(", ");
    put_time(view.history.delivered[k].time);
  }
  out.put("]}");
}

// The request lines, each a string without its line feed (whole lines of the view only).
void put_json_requests(TextOut& out, const ViewText& lines) {
  out.put(", \"requests\": [");
  const char* p = lines.bytes.get();
  const char* const end = p + lines.used;
  for (const char* lf; (lf = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr;
       p = lf + 1) {
    if (p != lines.bytes.get()) out.put(", ");
    put_json_string(out, std::string_view(p, lf - p));
  }
  out.put("]");
}

void put_json_line(TextOut& out, const View& view) {
  char time[32];
  format_utc(view.times.surveyed, time);
  const Totals& t = view.totals;
  // "bytes", "finished", "total" and the stations' totals as --format=json writes them.
  out.say("{\"time\": \"%s\", \"format_version\": %d, \"imagesize\": %d, ", time,
          kJsonFormatVersion, view.header.imagesize);
  put_json_bytes(out, t.bytes, ", ");
  put_station_totals_json(out, t, view.station_dirs, true);
  out.put(", ");
  put_json_verdict(out, t, ", ");
  out.say(", \"pending\": {\"lines\": %lld, \"bytes\": %lld}",
          static_cast<long long>(t.pending.lines), static_cast<long long>(t.pending.bytes));
  out.say(", \"request_lines\": %d", view.requests.lines);
  put_json_requests(out, view.requests);
  out.say(", \"status\": %d", view.status);
  put_json_freshness(out, view);
  // A survey that did not read its job whole says why.
  if (view.failed) {
    out.put(", \"error\": ");
    put_json_problem(out, view.failure);
  }
  out.put("}\n");
}

LiveView::LiveView(TextOut& out, std::int32_t stretch_room)
    : out_(out),
      stretch_room_(std::max(stretch_room, 0)),
      seen_(new Seen[stretch_room_]),
      seen_before_(new Seen[stretch_room_]),
      order_(new std::int32_t[stretch_room_]) {}

const LiveView::Seen* LiveView::find(const Seen* old, std::int32_t count, std::int32_t at,
                                     const Seen& now) {
  auto same = [&now](const Seen& s) { return s.range == now.range; };
  // Most often at the same place, else (entries added or taken out) among those of the same
  // base, which are in the order of their base too.
  if (at < count && same(old[at])) return &old[at];
  const Seen* s = std::lower_bound(old, old + count, now.base,
                                   [](const Seen& x, std::int64_t base) { return x.base < base; });
  for (; s < old + count && s->base == now.base; ++s) {
    if (same(*s)) return s;
  }
  return nullptr;
}

std::int32_t LiveView::note_stretches(const View& view, std::int32_t shown) {
  seen_.swap(seen_before_);
  const std::int32_t before = seen_count_;
  const Seen* const old = seen_before_.get();
  std::int32_t n = 0;
  const std::int32_t blocks = view.map != nullptr ? view.map->block_count() : 0;
  for (std::int32_t b = 0; b < blocks && n < stretch_room_; ++b) {
    const MapBlock& k = view.map->blocks()[b];
    if (!k.stretch) continue;
    Seen& now = seen_[n];
    now = Seen{k.range, b, k.base, key_of(k), drawings_};
    const Seen* const was = find(old, before, n, now);
    // A stretch of the first drawing has not been seen to change; one that came later has.
    if (was != nullptr && was->key == now.key) now.changed = was->changed;
    if (drawings_ == 1) now.changed = 0;
    order_[n] = n;
    ++n;
  }
  seen_count_ = n;
  const Seen* const seen = seen_.get();
  std::partial_sort(order_.get(), order_.get() + std::clamp(shown, 0, n), order_.get() + n,
                    [seen](std::int32_t a, std::int32_t b) {
                      return seen[a].changed != seen[b].changed ? seen[a].changed > seen[b].changed
                                                                : a < b;
                    });
  return n;
}

namespace {

constexpr std::size_t kLine = 1024;

// Which lines a drawing in `rows` rows shows, of a view whose table holds `held` stretches.
struct Layout {
  bool verdict, heading, failure, bytes, pending, requests, pages, more;
  std::int32_t stretches;  // rows of stretches
};

Layout layout_of(const View& view, int rows, std::int32_t held) {
  const Totals& t = view.totals;
  // The rows, given out in the order in which lines are the last to go.
  int left = rows;
  auto take = [&left](bool wanted) {
    if (!wanted || left == 0) return false;
    --left;
    return true;
  };
  Layout l{};
  l.verdict = take(true);
  l.heading = take(true);
  l.failure = take(view.failed);
  l.bytes = take(true);
  const bool one_stretch = take(t.stretches > 0);
  l.pending = take(t.pending.lines > 0);
  l.requests = take(true);
  l.pages = take(true);
  const int room = left + (one_stretch ? 1 : 0);
  l.stretches = std::min(held, room);
  if (l.stretches < t.stretches && l.stretches == room && room >= 2) --l.stretches;
  l.more = l.stretches < t.stretches && l.stretches < room;  // a row for those left out
  return l;
}

void stretch_line(char* line, const MapBlock& k, int bar) {
  const MapPackets& p = k.packets;
  const double share =
      p.judged > 0 ? static_cast<double>(p.received) / static_cast<double>(p.judged) : 0.0;
  const int filled = static_cast<int>(share * bar);
  int m = std::snprintf(line, kLine, "%-17s [", range_text(k.range).c_str());
  for (int c = 0; c < bar && m + 2 < static_cast<int>(kLine); ++c) {
    line[m++] = c < filled ? '#' : '.';
  }
  (void)std::snprintf(line + m, kLine - m, "] %6.2f %%  %lld lacked", 100.0 * share, ll(p.lacked));
}

void bytes_line(char* line, const View& view) {
  const ByteCounts& bytes = view.totals.bytes;
  const std::int64_t image_bytes = view.image_bytes();
  const double per_cent = image_bytes > 0
                              ? 100.0 * static_cast<double>(bytes[ByteState::kReceived]) /
                                    static_cast<double>(image_bytes)
                              : 0.0;
  (void)std::snprintf(line, kLine,
                      "bytes: %.2f %% received, %lld lacked, %lld not covered, %lld in "
                      "conflict, %lld settled",
                      per_cent, ll(bytes[ByteState::kLacked]), ll(bytes[ByteState::kUncovered]),
                      ll(bytes[ByteState::kConflict]), ll(bytes.settled));
}

void pages_line(char* line, const View& view) {
  const ByteCounts& bytes = view.totals.bytes;
  const std::int32_t stretches = view.totals.stretches;
  // The stretches' packets are on their rows: a byte in several stretches counts in each.
  (void)std::snprintf(line, kLine,
                      "pages: %lld of %lld received, %lld lacked, %lld not covered, %lld in "
                      "conflict; %lld %s",
                      ll(bytes.page(ByteState::kReceived)), ll(pages_for(view.image_bytes())),
                      ll(bytes.page(ByteState::kLacked)), ll(bytes.page(ByteState::kUncovered)),
                      ll(bytes.page(ByteState::kConflict)), ll(stretches),
                      noun(stretches, "stretch", "stretches"));
}

void requests_line(char* line, const View& view, double last_change) {
  char changed[32], surveyed[32];
  format_utc(last_change, changed);
  format_utc(view.times.surveyed, surveyed);
  changed[19] = surveyed[19] = '\0';  // to the second
  (void)std::snprintf(
      line, kLine, "%d %s, %lld %s; last change %s UTC, surveyed %s UTC", view.requests.lines,
      noun(view.requests.lines, "request line", "request lines"), ll(view.totals.problems),
      noun(view.totals.problems, "problem", "problems"), changed + 11, surveyed + 11);
}

void failure_line(char* line, const Problem& failure) {
  char at[32] = "";
  if (failure.line > 0) (void)std::snprintf(at, sizeof at, ": line %lld", ll(failure.line));
  const Reason reason(failure);
  const std::string_view text = reason.text();
  (void)std::snprintf(line, kLine, "the survey failed: %.700s%s: %.*s", failure.file, at,
                      static_cast<int>(std::min<std::size_t>(text.size(), 159)), text.data());
}

// The lines below the stretches, each handed to put_line.
template <typename PutLine>
void put_totals(PutLine put_line, const View& view, const Layout& layout, std::int32_t shown,
                double last_change) {
  const Totals& t = view.totals;
  char line[kLine];
  if (layout.more) {
    const std::int64_t more = t.stretches - shown;
    (void)std::snprintf(line, sizeof line, "... and %lld more %s", ll(more),
                        noun(more, "stretch", "stretches"));
    put_line(line);
  }
  if (layout.bytes) {
    bytes_line(line, view);
    put_line(line);
  }
  if (layout.pages) {
    pages_line(line, view);
    put_line(line);
  }
  if (layout.requests) {
    requests_line(line, view, last_change);
    put_line(line);
  }
  if (layout.pending) {
    (void)std::snprintf(
        line, sizeof line, "pending: %lld %s without a line feed yet, %lld bytes (not received)",
        ll(t.pending.lines), noun(t.pending.lines, "last line", "last lines"), ll(t.pending.bytes));
    put_line(line);
  }
  if (layout.failure) {
    failure_line(line, view.failure);
    put_line(line);
  }
  if (layout.verdict) put_line(t.finished() ? "finished" : "not finished (Ctrl+C ends the watch)");
}

}  // namespace

void LiveView::home(int rows) {
  // The cursor is on the last line of the last drawing. The line feeds scroll the terminal only
  // as far as the room needs, and only then.
  out_.put("\r");
  if (lines_drawn_ > 1) out_.say("\x1b[%dA", lines_drawn_ - 1);
  if (rows != rows_made_) {
    for (int r = 1; r < rows; ++r) out_.put("\n");
    if (rows > 1) out_.say("\x1b[%dA", rows - 1);
    rows_made_ = rows;
  }
}

void LiveView::put_line(const char* text) {
  if (lines_drawn_ > 0)
    out_.put("\n");  // none after the last line, which would scroll at the bottom
  (void)put_shown(out_, text, width_);
  out_.put("\x1b[K");
  ++lines_drawn_;
}

void LiveView::draw(const View& view, const char* job_dir, int columns, int rows) {
  const std::uint64_t key = key_of(view.totals);
  if (key != last_key_ || last_change_ == 0) {
    last_key_ = key;
    last_change_ = view.times.surveyed;
  }
  ++drawings_;
  rows = std::max(rows, 1);
  std::int32_t held = 0;
  const std::int32_t blocks = view.map != nullptr ? view.map->block_count() : 0;
  for (std::int32_t b = 0; b < blocks; ++b) held += view.map->blocks()[b].stretch ? 1 : 0;
  const Layout layout = layout_of(view, rows, std::min(held, stretch_room_));
  const std::int32_t shown = std::min(layout.stretches, note_stretches(view, layout.stretches));

  // Every line is cleared to its end as it is written, and whatever the last drawing had below
  // is cleared at the end. All in one write, so that the terminal shows no half-drawn view.
  home(rows);
  lines_drawn_ = 0;
  width_ = static_cast<std::size_t>(std::max(columns, 1) - 1);
  char line[kLine];
  if (layout.heading) {
    (void)std::snprintf(line, sizeof line, "imgcover --watch %s: imagesize %d, numfile %d, SC_S %d",
                        *job_dir != '\0' ? job_dir : ".", view.header.imagesize,
                        view.header.numfile, view.header.SC_S);
    put_line(line);
  }
  const int bar = std::clamp(columns - 46, 10, 60);
  for (std::int32_t i = 0; i < shown; ++i) {
    stretch_line(line, view.map->blocks()[seen_[order_[i]].block], bar);
    put_line(line);
  }
  put_totals([this](const char* text) { put_line(text); }, view, layout, shown, last_change_);
  out_.put("\x1b[J");
}

void LiveView::finish() {
  if (lines_drawn_ > 0) out_.put("\n");
  lines_drawn_ = 0;
  rows_made_ = 0;
}

}  // namespace imgrebuild::cover
