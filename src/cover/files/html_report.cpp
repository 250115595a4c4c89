/*
 * Writes a survey as one HTML page, from the head down to the script, in a single pass over a
 * stream. write_html() wraps the file in a TextOut and passes it to one helper per section, so the
 * order of its calls is the order of the page. The helpers share no state but that stream: they
 * read the View or its MapModel and write as they go. Names of directories, request lines, notes
 * and failure texts go through put_html(), which escapes them, while fixed markup and numbers go
 * out directly. The helpers report no write errors; the closing flush gives the result.
 */
#include "cover/files/html_report.h"

#include <algorithm>
#include <cstring>

#include "cover/files/coverage_map.h"
#include "cover/files/html_page.h"
#include "cover/files/html_script.h"
#include "cover/report/message.h"
#include "cover/report/text_summary.h"
#include "cover/text/escape.h"
#include "cover/text/utc_time.h"

namespace imgrebuild::cover {
namespace {

// A percentage, 0 for an empty whole so that an empty image or stretch divides by nothing:
// share(1, 4) is 25.
double share(std::int64_t part, std::int64_t whole) {
  return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// A share bar of `whole`: `received` in green, then each part missing in its map colour, at
// least 3 pixels wide where there is any, so that 0.01 % short never looks full.
void put_bar(TextOut& page, std::int64_t whole, std::int64_t received,
             const std::int64_t (&missing)[3]) {
  // The order in which callers must fill `missing`: lacked, conflict, uncovered. It picks the
  // colour of each part.
  static constexpr int kMissingKinds[3] = {static_cast<int>(MapCell::kLacked),
                                           static_cast<int>(MapCell::kConflict),
                                           static_cast<int>(MapCell::kUncovered)};
  // Widths are percentages of the whole: of 1000 packets with 990 received, 7 lacked and 3 in
  // conflict, the parts are 99.00, 0.70 and 0.30 wide.
  page.say("<span class=\"bar\"><i style=\"width:%.2f%%\"></i>", share(received, whole));
  for (int k = 0; k < 3; ++k) {
    // A part of zero gets no element at all, or the least width would show something missing where
    // nothing is.
    if (missing[k] <= 0) continue;
    char colour[8];
    html_colour(kMissingKinds[k], colour);
    page.say("<b style=\"width:%.2f%%;background:%s\"></b>", share(missing[k], whole), colour);
  }
  page.put("</span>");
}

// The byte and packet totals.
void put_totals(TextOut& page, const View& view) {
  // Shares in the first table are of the image's bytes; the second table holds plain counts from
  // several places in the view, so it has no share column.
  const Totals& t = view.totals;
  const std::int64_t image = view.image_bytes();
  page.put(
      "<div class=\"cols\">\n<table id=\"totals\">\n"
      "<tr><th class=\"l\">image</th><th>bytes</th><th>share</th><th>pages</th><th></th>"
      "</tr>\n");
  const ByteCounts& b = t.bytes;
  const std::int64_t pages = pages_for(image);
  // The image must stay the first row: the loop below recognises it by its address to add the bar.
  const struct {
    const char* name;
    std::int64_t value, pages;
  } bytes[] = {{"image", image, pages},
               {"received", b[ByteState::kReceived], b.page(ByteState::kReceived)},
               {"lacked", b[ByteState::kLacked], b.page(ByteState::kLacked)},
               {"not covered", b[ByteState::kUncovered], b.page(ByteState::kUncovered)},
               {"in conflict", b[ByteState::kConflict], b.page(ByteState::kConflict)},
               {"settled by the copies", b.settled, b.pages_settled}};
  for (const auto& row : bytes) {
    page.say("<tr><td class=\"l\">%s</td><td>%lld</td><td>%.2f %%</td><td>%lld</td><td>", row.name,
             static_cast<long long>(row.value), share(row.value, image),
             static_cast<long long>(row.pages));
    // This works because `row` is a reference into the array; a copy would have another address
    // and the bar would vanish.
    if (&row == bytes) {  // the image's bar: what is received and what is not
      // In put_bar()'s order, which is not the order of the rows above.
      const std::int64_t missing[3] = {b[ByteState::kLacked], b[ByteState::kConflict],
                                       b[ByteState::kUncovered]};
      put_bar(page, image, b[ByteState::kReceived], missing);
    }
    page.put("</td></tr>\n");
  }
  page.put(
      "</table>\n<table id=\"packets\">\n"
      "<tr><th class=\"l\">packets of the stretches</th><th>count</th></tr>\n");
  const struct {
    const char* name;
    std::int64_t value;
  } counts[] = {{"stretches", t.stretches},
                {"packets", t.packets.judged},
                {"received", t.packets.received},
                {"lacked", t.packets.lacked},
                {"in conflict", t.packets.conflicts},
                {"problems", t.problems},
                {"notes", t.notes},
                {"request lines", view.requests.lines}};
  for (const auto& row : counts) {
    page.say("<tr><td class=\"l\">%s</td><td>%lld</td></tr>\n", row.name,
             static_cast<long long>(row.value));
  }
  page.put("</table>\n</div>\n");
}

// The checksum's verdict, and the forecast while packets are lacked.
void put_outlook(TextOut& page, const Totals& t) {
  // Without a checksum result the paragraph is left out, not shown as a failure.
  if (t.check.result != CheckResult::kNone) {
    page.say("<p id=\"checksum\">checksum: %s (%lld bytes in conflict settled by it)</p>\n",
             check_result_name(t.check.result), static_cast<long long>(t.check.settled));
  }
  if (t.packets.lacked > 0) {
    page.put("<p id=\"forecast\">");
    put_forecast_sentence(page, t);
    page.put("</p>\n");
  }
}

// Every JOBDIR, parted by commas; an empty one as ".".
void put_dirs(TextOut& page, const std::vector<std::string>& dirs) {
  // Used in both the title and the heading, hence plain escaped text without markup of its own.
  for (std::size_t k = 0; k < dirs.size(); ++k) {
    if (k > 0) page.put(", ");
    put_html(page, dirs[k].empty() ? "." : dirs[k].c_str());
  }
}

// With stations: the vote and the packets it settled, and a row per station, as the text
// summary's table has them.
void put_stations(TextOut& page, const View& view, const std::vector<std::string>& dirs) {
  const Totals& t = view.totals;
  // A survey without stations gets no section, not an empty table.
  if (t.stations.count == 0) return;
  page.say(
      "<h2>Stations</h2>\n<p id=\"vote\">%s; %lld packets settled by a majority of their "
      "copies</p>\n<table id=\"stations\">\n<tr><th>station</th><th>dumps</th><th>copies</th>"
      "<th>received</th><th>only</th><th>disagreeing</th><th class=\"l\">JOBDIR</th></tr>\n",
      t.stations.keep_conflicts
          ? "vote: none, every disagreement of copies is kept a conflict"
          : "vote: a byte whose copies disagree takes the value most of them give",
      static_cast<long long>(t.packets.settled));
  // Stations are numbered from 1 on the page but from 0 in `parts` and `dirs`, so station 1 is
  // described by dirs[0].
  for (std::int32_t k = 0; k < t.stations.count; ++k) {
    const StationCounts& c = t.stations.parts[k];
    page.say(
        "<tr><td>%d</td><td>%lld</td><td>%lld</td><td>%lld</td><td>%lld</td><td>%lld</td>"
        "<td class=\"l\">",
        k + 1, static_cast<long long>(c.dumps), static_cast<long long>(c.copies),
        static_cast<long long>(c.received), static_cast<long long>(c.only),
        static_cast<long long>(c.disagree));
    // The count of stations and the list of directories come from different places, so the index
    // is checked; a missing or empty name is shown as ".".
    const char* const dir = static_cast<std::size_t>(k) < dirs.size() ? dirs[k].c_str() : "";
    put_html(page, *dir != '\0' ? dir : ".");
    page.put("</td></tr>\n");
  }
  page.put("</table>\n");
}

// The map's canvas, the hover line and the legend.
void put_map(TextOut& page, const MapModel& map) {
  // Counted over the model's cells, not taken from the PNG's legend, which counts the cells drawn
  // and so leaves out those cut from a picture that is too tall.
  std::int64_t kinds[kMapCellKinds] = {};
  for (std::int64_t c = 0; c < map.cell_count(); ++c) ++kinds[static_cast<int>(map.cells()[c])];
  page.put(
      "<h2>Coverage map</h2>\n<div class=\"cols\">\n<div>\n<div id=\"zoom\">zoom "
      "<button id=\"zoomout\">&minus;</button> <button id=\"zoomin\">+</button> "
      "<button id=\"zoomfit\">cells to point at</button> <span id=\"zoomed\"></span> "
      "(Ctrl and the mouse wheel zoom too)</div>\n<div id=\"mapbox\">"
      "<canvas id=\"map\" width=\"16\" height=\"16\"></canvas></div>\n"
      "<div id=\"hover\"></div>\n</div>\n<div id=\"legend\">\n");
  // The index is the MapCell value, which ties the count, the colour and the name of a line
  // together.
  for (int k = 0; k < kMapCellKinds; ++k) {
    char colour[8];
    html_colour(k, colour);
    page.say("<div><span class=\"sw\" style=\"background:%s\"></span>%s: <b>%lld</b></div>\n",
             colour, kMapCellNames[k], static_cast<long long>(kinds[k]));
  }
  page.put(
      "<p id=\"layout\">One cell a packet, in image order;<br>each stretch begins a row.</p>\n");
  // Stretches and runs left out are added into one figure, and the line appears only when that is
  // above zero.
  if (const std::int64_t left_out = map.stretches_left_out() + map.runs_left_out(); left_out > 0) {
    page.say("<p>%lld stretches left out of the map</p>\n", static_cast<long long>(left_out));
  }
  page.put("</div>\n</div>\n");
}

// A row per stretch.
void put_stretches(TextOut& page, const MapModel& map) {
  page.put(
      "<h2>Stretches</h2>\n<table id=\"stretches\">\n<tr><th class=\"l\">range</th>"
      "<th>dumps</th><th>packets</th><th>received</th><th>lacked</th><th>share</th>"
      "<th></th></tr>\n");
  for (std::int32_t b = 0; b < map.block_count(); ++b) {
    const MapBlock& k = map.blocks()[b];
    // The map's blocks include some that are not stretches; they have cells on the map but no row
    // here, just as the PNG gives them no label.
    if (!k.stretch) continue;
    const MapPackets& p = k.packets;
    page.say(
        "<tr><td class=\"l\">%s</td><td>%d</td><td>%lld</td><td>%lld</td>"
        "<td>%lld</td><td>%.2f %%</td><td>",
        range_text(k.range).c_str(), p.dumps, static_cast<long long>(p.judged),
        static_cast<long long>(p.received), static_cast<long long>(p.lacked),
        share(p.received, p.judged));
    // The last part is 0 because the whole is the packets judged in this stretch, and uncovered
    // bytes belong to no stretch's count.
    const std::int64_t missing[3] = {p.lacked, p.conflicts, 0};
    put_bar(page, p.judged, p.received, missing);
    page.put("</td></tr>\n");
  }
  page.put("</table>\n");
}

// The request lines and the notes.
void put_texts(TextOut& page, const View& view) {
  page.put("<h2>Request lines <button id=\"copy\">Copy</button></h2>\n<pre id=\"requests\">");
  // The length comes from `used`, so the text needs no terminator.
  put_html(page, std::string_view(view.requests.bytes.get(), view.requests.used));
  if (view.requests.cut) page.put("(more lines than the page holds)\n");
  page.put("</pre>\n<h2>Notes and problems</h2>\n<ul id=\"notes\">\n");
  const char* p = view.notes.bytes.get();
  const char* const end = p + view.notes.used;
  // One list item per line. "a\nb\n" gives two items: after the second line feed `p` equals `end`,
  // so no empty item follows.
  while (p < end) {
    const char* lf =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    // A last line without a line feed runs to the end of the text.
    if (lf == nullptr) lf = end;
    page.put("<li>");
    put_html(page, std::string_view(p, static_cast<std::size_t>(lf - p)));
    page.put("</li>\n");
    p = lf + 1;
  }
  if (view.notes.used == 0) page.put("<li>none</li>\n");
  page.put("</ul>\n");
}

// Under --watch: when the newest dump file was written and each station last delivered new
// copies, and the line the script shows when the page is stale.
void put_freshness(TextOut& page, const View& view, const std::vector<std::string>& dirs) {
  // put_time() formats into this one buffer and writes it out at once, so each call may overwrite
  // the last.
  char at[32];
  auto put_time = [&](double time) {
    // A time of zero or less stands for something that has not happened yet and is not formatted
    // as a date.
    if (time <= 0) {
      page.put("none yet");
      return;
    }
    format_utc(time, at);
    page.put(at);
  };
  page.put("<p id=\"fresh\">newest dump written ");
  put_time(view.times.newest_dump);
  const std::int32_t stations = view.totals.stations.count;
  page.put(stations > 0 ? "; new copies last delivered: " : "; new bytes last delivered ");
  // Without stations the loop still runs once, and delivered[0] is shown without a directory name.
  // With two stations it runs twice and names each one before its time.
  for (std::int32_t k = 0; k < std::max(stations, 1); ++k) {
    if (stations > 0) {
      if (k > 0) page.put(", ");
      const char* const dir = static_cast<std::size_t>(k) < dirs.size() ? dirs[k].c_str() : "";
      put_html(page, *dir != '\0' ? dir : ".");
      page.put(" ");
    }
    put_time(view.history.delivered[k].time);
  }
  page.put(
      "</p>\n<p id=\"stale\" hidden>Stale: no new survey for <span id=\"age\"></span> s: the "
      "watch has ended, or no file it reads has changed since.</p>\n");
}

// The page's head, its heading and the header's line.
void put_heading(TextOut& page, const View& view, const std::vector<std::string>& job_dirs,
                 bool watching) {
  // Decides both the class, which styles the word, and the word itself, so the two cannot
  // disagree.
  const bool finished = view.totals.finished();
  char time[32];
  format_utc(view.times.surveyed, time);
  // PROBE is set in the head so that it is known before the scripts further down run. It is true
  // only when the page sits in a frame of another window and its query has an imgcover-probe
  // parameter.
  page.put(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<script>var PROBE=window.parent!==window&&/[?&]imgcover-probe=/.test(location.search);"
      "</script>\n<title>imgcover: ");
  put_dirs(page, job_dirs);
  page.put("</title>\n");
  page.put(kPageStyle);
  page.put("</head>\n<body>\n<h1>imgcover: ");
  put_dirs(page, job_dirs);
  page.say(" <span id=\"state\" class=\"state %s\">%s</span></h1>\n",
           finished ? "finished" : "unfinished", finished ? "finished" : "not finished");
  // The exit status is shown beside the state because it is a separate value from the view, not
  // derived from `finished` here.
  page.say(
      "<p id=\"header\">imagesize %d, numfile %d, SC_S %d; surveyed %s%s; exit status %d</p>\n",
      view.header.imagesize, view.header.numfile, view.header.SC_S, time,
      watching ? " (the page reloads itself after each survey)" : "", view.status);
  if (watching) put_freshness(page, view, job_dirs);
}

// What keeps the survey from being whole: lines still pending, a job not read whole.
void put_warnings(TextOut& page, const View& view) {
  // Pending lines and a failure are tested separately, so a page may carry both warnings or
  // neither.
  if (view.totals.pending.lines > 0) {
    page.say(
        "<p id=\"pending\">Pending: %lld last %s without a line feed yet, %lld bytes, not "
        "counted as received until the writer closes the file or it stays unchanged</p>\n",
        static_cast<long long>(view.totals.pending.lines),
        view.totals.pending.lines == 1 ? "line" : "lines",
        static_cast<long long>(view.totals.pending.bytes));
  }
  if (view.failed) {
    // The survey did not read its job whole: what it shows is no verdict.
    page.put("<p id=\"failure\" class=\"failure\">The survey failed: ");
    put_html(page, view.failure.file);
    if (view.failure.line > 0) page.say(": line %lld", static_cast<long long>(view.failure.line));
    page.put(": ");
    put_html(page, Reason(view.failure).text());
    page.put("</p>\n");
  }
}

}  // namespace

// Three intervals, so that one late survey does not mark the page stale, and at least 5 seconds:
// an interval of 1000 ms gives 5000, one of 2000 ms gives 6000.
std::int64_t stale_after_ms(std::int64_t interval_ms) {
  return std::max<std::int64_t>(3 * interval_ms, 5000);
}

bool write_html(std::FILE* file, const View& view, const std::vector<std::string>& job_dirs,
                bool watching, std::int64_t interval_ms) {
  // Without a map the page cannot be made; this is checked before anything is written, so `file`
  // is left untouched.
  if (view.map == nullptr) return false;
  TextOut page(file);
  // Leaves the body element open; the last put() below closes it.
  put_heading(page, view, job_dirs, watching);
  put_warnings(page, view);
  put_totals(page, view);
  put_outlook(page, view.totals);
  put_stations(page, view, job_dirs);
  put_map(page, *view.map);
  put_stretches(page, *view.map);
  put_texts(page, view);
  // The data goes before the script, and both after the elements, since a browser runs scripts as
  // it meets them and they can use only what is already above them.
  put_page_data(page, view, *view.map, watching, interval_ms, stale_after_ms(interval_ms));
  page.put(kPageScript);
  page.put("</body>\n</html>\n");
  // Text may still be held in `page`, so the result is known only once it has been flushed.
  return page.flush();
}

}  // namespace imgrebuild::cover
