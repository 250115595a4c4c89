/*
 * Writes a survey's results as one JSON object, piece by piece, without holding the text or
 * building a tree first. The calls must come in the order job(), stretch() for each stretch,
 * finished(): the first opens the object and its array of stretches, the last closes both, and the
 * text in between is not yet valid JSON. Between calls only first_ is kept, which tells whether a
 * comma is due and how the array is closed. The functions for single members write no outer
 * braces, so that other writers can put the same members into objects of their own.
 */
#include "cover/report/json_report.h"

#include "cover/report/message.h"
#include "cover/survey/forecast.h"
#include "cover/text/escape.h"

namespace imgrebuild::cover {
namespace {

// Both ends are written even for a single packet, as in [[3, 3], [7, 9]]; no ranges give [].
void put_ranges(TextOut& out, Span<PacketRange> ranges) {
  out.put('[');
  for (std::int32_t r = 0; r < ranges.size(); ++r) {
    out.say(r == 0 ? "[%d, %d]" : ", [%d, %d]", ranges[r].first, ranges[r].last);
  }
  out.put(']');
}

// The entries' indexes, "[0, 1, 5]".
template <typename Entry>
void put_numbers(TextOut& out, Span<Entry> numbers) {
  // One template serves the stretch's entries and its suppliers; an element type fits if
  // index_of() takes it and gives an int for %d.
  out.put('[');
  for (std::int32_t k = 0; k < numbers.size(); ++k) {
    out.say(k == 0 ? "%d" : ", %d", index_of(numbers[k]));
  }
  out.put(']');
}

// Inside a stretch's object: ", \"settled\": [[3, 3], ...]" and ", \"stations\": [{\"dumps\": ...,
// \"copies\": ..., \"received\": ..., \"only\": ..., \"disagree\": ...}, ...]" (when the survey
// keeps stations' copies), one object per station in order.
void put_station_json(TextOut& out, const StretchCopies& copies) {
  // The text begins with a comma, so another member must stand before it in the open object.
  out.put(", \"settled\": ");
  put_ranges(out, copies.settled.ranges);
  // "settled" is written in any case; without stations the member "stations" is absent, not an
  // empty array.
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

}  // namespace

// Writes the bare object with no separator around it; the callers place commas and line feeds.
void put_json_problem(TextOut& out, const Problem& p) {
  out.say("{\"entry\": %d, \"kind\": \"%s\", \"file\": ", p.entry, kind_name(p.kind));
  put_json_string(out, p.file);
  // A line of 0 means that the problem belongs to no line, and the key is then left out.
  if (p.line > 0) out.say(", \"line\": %lld", static_cast<long long>(p.line));
  out.put(", \"reason\": ");
  // The temporary Reason lives until the end of this statement, so its text can be read throughout
  // the call.
  put_json_string(out, Reason(p).text());
  out.put('}');
}

namespace {

// "line" and "count" are written for every note, even when 0; the keys after them depend on the
// kind, so a reader must look at "kind" first.
void put_note_object(TextOut& out, const Note& n) {
  out.say("{\"entry\": %d, \"kind\": \"%s\", \"file\": ", n.entry, note_kind_name(n.kind));
  put_json_string(out, n.file);
  out.say(", \"line\": %lld, \"count\": %lld", static_cast<long long>(n.line),
          static_cast<long long>(n.count));
  // This text goes between the quotes as it is, without put_json_string(), so the fixed wordings
  // must hold no quote, backslash or control character.
  if (n.kind == NoteKind::kLinesSkipped) out.say(", \"reason\": \"%s\"", skip_reason_text(n.why));
  if (n.kind == NoteKind::kNamedAgain) out.say(", \"earlier_entry\": %d", n.earlier);
  if (n.kind == NoteKind::kLastLineCut) {
    out.say(", \"pending\": %s, \"reason\": \"%s\"", n.pending ? "true" : "false",
            last_line_text(n));
  }
  out.put('}');
}

}  // namespace

void put_station_totals_json(TextOut& out, const Totals& t, const char* const* dirs,
                             bool one_line) {
  // Returning before any separator is written lets the caller go on as if this part did not exist.
  if (t.stations.count == 0) return;
  const char* const gap = one_line ? ", " : ",\n  ";
  const char* const first = one_line ? "" : "\n    ";
  const char* const next = one_line ? ", " : ",\n    ";
  // "vote" is the opposite of keep_conflicts: true when conflicts are not kept.
  out.say("%s\"vote\": %s%s\"settled\": %lld%s\"stations\": [", gap,
          t.stations.keep_conflicts ? "false" : "true", gap, ll(t.packets.settled), gap);
  for (std::int32_t k = 0; k < t.stations.count; ++k) {
    const StationCounts& c = t.stations.parts[k];
    out.say("%s{\"dir\": ", k > 0 ? next : first);
    // Without `dirs` each station still gets its "dir", as an empty string; otherwise `dirs` must
    // hold as many names as there are stations.
    put_json_string(out, dirs != nullptr ? dirs[k] : "");
    out.say(
        ", \"dumps\": %lld, \"copies\": %lld, \"received\": %lld, \"only\": %lld, "
        "\"disagree\": %lld}",
        ll(c.dumps), ll(c.copies), ll(c.received), ll(c.only), ll(c.disagree));
  }
  out.put(one_line ? "]" : "\n  ]");
}

// This is a complete object, closing brace included, so it takes the place of job() and finished()
// and must not follow job().
void put_json_error(TextOut& out, const Problem& problem) {
  out.say("{\n  \"format_version\": %d,\n  \"finished\": false,\n  \"error\": ",
          kJsonFormatVersion);
  put_json_problem(out, problem);
  out.put("\n}\n");
}

// `gap` goes only between the two members; the caller separates them from what stands before and
// after.
void put_json_bytes(TextOut& out, const ByteCounts& b, const char* gap) {
  out.say(
      "\"bytes\": {\"received\": %lld, \"lacked\": %lld, \"not_covered\": %lld, \"conflict\": "
      "%lld, \"settled\": %lld, \"past_image\": %lld}",
      ll(b[ByteState::kReceived]), ll(b[ByteState::kLacked]), ll(b[ByteState::kUncovered]),
      ll(b[ByteState::kConflict]), ll(b.settled), ll(b.past_image_covered));
  out.put(gap);
  out.say(
      "\"pages\": {\"received\": %lld, \"lacked\": %lld, \"not_covered\": %lld, \"conflict\": "
      "%lld, \"settled\": %lld}",
      ll(b.page(ByteState::kReceived)), ll(b.page(ByteState::kLacked)),
      ll(b.page(ByteState::kUncovered)), ll(b.page(ByteState::kConflict)), ll(b.pages_settled));
}

void put_json_forecast(TextOut& out, const Totals& t) {
  const Forecast f = forecast(t.packets.lacked, t.first_pass.sent, t.first_pass.received);
  out.say(
      "\"forecast\": {\"first_pass_sent\": %lld, \"first_pass_received\": %lld, \"lacked\": %lld",
      static_cast<long long>(t.first_pass.sent), static_cast<long long>(t.first_pass.received),
      static_cast<long long>(t.packets.lacked));
  // A negative passes_95 marks that there is no forecast, and it alone decides for both keys.
  if (f.passes_95 < 0) {
    out.put(", \"passes_95\": null, \"passes_99\": null}");
  } else {
    out.say(", \"passes_95\": %lld, \"passes_99\": %lld}", static_cast<long long>(f.passes_95),
            static_cast<long long>(f.passes_99));
  }
}

// `gap` follows "checksum" and "finished" but not "total", so "total" must stay last here, and the
// caller closes the object or adds its own separator.
void put_json_verdict(TextOut& out, const Totals& t, const char* gap) {
  // Without a checksum result the whole member is absent, not null.
  if (t.check.result != CheckResult::kNone) {
    out.say("\"checksum\": {\"result\": \"%s\", \"settled\": %lld}%s",
            check_result_name(t.check.result), static_cast<long long>(t.check.settled), gap);
  }
  out.say("\"finished\": %s%s", t.finished() ? "true" : "false", gap);
  out.say(
      "\"total\": {\"stretches\": %d, \"packets\": %lld, \"received\": %lld, \"lacked\": %lld, "
      "\"conflicts\": %lld, \"problems\": %lld, \"refused\": %lld, \"notes\": %lld, "
      "\"entries_left_out\": %lld}",
      t.stretches, static_cast<long long>(t.packets.judged),
      static_cast<long long>(t.packets.received), static_cast<long long>(t.packets.lacked),
      static_cast<long long>(t.packets.conflicts), static_cast<long long>(t.problems),
      static_cast<long long>(t.refused), static_cast<long long>(t.notes),
      static_cast<long long>(t.entries_left_out));
}

void JsonReport::job(const Header& header) {
  first_ = true;  // a report per survey, however many the sink sees
  out_.say(
      "{\n  \"format_version\": %d,\n  \"imagesize\": %d,\n  \"numfile\": %d,\n"
      "  \"SC_S\": %d,\n  \"stretches\": [",
      kJsonFormatVersion, header.imagesize, header.numfile, header.SC_S);
}

void JsonReport::stretch(const StretchVerdict& st) {
  // The separator is written before each stretch, since a call cannot know whether another one
  // follows.
  out_.put(first_ ? "\n    " : ",\n    ");
  first_ = false;
  out_.put("{\"entries\": ");
  put_numbers(out_, st.entries.listed);
  out_.say(
      ", \"SSC\": %d, \"SP\": %d, \"ESC\": %d, \"EP\": %d, \"mcomsize\": %lld, \"base\": %lld, "
      "\"limit\": %lld, \"dumps\": [",
      st.range.SSC, st.range.SP, st.range.ESC, st.range.EP,
      static_cast<long long>(st.derived.mcomsize), static_cast<long long>(st.derived.base),
      static_cast<long long>(st.derived.limit));
  const StretchEntries& e = st.entries;
  std::int32_t listed = 0;
  // The names end at the first entry without one, and `listed` counts those written. "entries"
  // above still holds the numbers of all listed entries. With a count of 10 and 8 listed, of which
  // the first 6 have names, "dumps_not_listed" is 4.
  for (std::int32_t k = 0; k < e.listed.size() && e.listed[k].name != nullptr; ++k, ++listed) {
    if (k > 0) out_.put(", ");
    put_json_string(out_, e.listed[k].name);
  }
  out_.put(']');
  if (listed < e.count) out_.say(", \"dumps_not_listed\": %d", e.count - listed);
  out_.say(", \"judged\": %d, \"received\": %d, \"lacked\": ", st.judged, st.received);
  put_ranges(out_, st.lacked.ranges);
  out_.put(", \"conflicts\": ");
  put_ranges(out_, st.conflicts.ranges);
  put_station_json(out_, st.copies);
  out_.put(", \"supplied_by\": ");
  put_numbers(out_, st.suppliers.listed);
  if (st.suppliers.not_listed() > 0) {
    out_.say(", \"supplied_by_not_listed\": %d", st.suppliers.not_listed());
  }
  out_.put(", \"problems\": [");
  for (std::int32_t k = 0; k < st.problems.listed.size(); ++k) {
    if (k > 0) out_.put(", ");
    put_json_problem(out_, *st.problems.listed[k]);
  }
  out_.put(']');
  if (st.problems.not_listed() > 0) {
    out_.say(", \"problems_not_listed\": %d", st.problems.not_listed());
  }
  out_.put('}');
}

void JsonReport::finished(const Findings& f) {
  const Totals& t = f.totals;
  // first_ is still true when no stretch came, and the array then closes on its own line as [].
  // Otherwise the bracket goes on a new line.
  out_.put(first_ ? "],\n  \"problems\": [" : "\n  ],\n  \"problems\": [");
  for (std::int32_t k = 0; k < f.loose.size(); ++k) {
    out_.put(k == 0 ? "\n    " : ",\n    ");
    put_json_problem(out_, f.loose[k]);
  }
  out_.put(f.loose.empty() ? "],\n  \"notes\": [" : "\n  ],\n  \"notes\": [");
  for (std::int32_t k = 0; k < f.notes.size(); ++k) {
    out_.put(k == 0 ? "\n    " : ",\n    ");
    put_note_object(out_, f.notes[k]);
  }
  out_.put(f.notes.empty() ? "]" : "\n  ]");
  out_.put(",\n  ");
  put_json_bytes(out_, t.bytes, ",\n  ");
  // This part brings its own leading separator or writes nothing, so none is put before it; the
  // one after it is right in both cases.
  put_station_totals_json(out_, f.totals, f.station_dirs, false);
  out_.put(",\n  ");
  put_json_forecast(out_, t);
  out_.put(",\n  ");
  put_json_verdict(out_, t, ",\n  ");
  out_.put("\n}\n");
}

}  // namespace imgrebuild::cover
