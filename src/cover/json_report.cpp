/*
 * Writes the coverage results as one JSON object, piece by piece, straight to the text output. The
 * calls must come in order: job() opens the object and its stretches array, stretch() appends one
 * element per call, and finished() closes the array and adds the loose problems and the totals.
 * Only `first_` links the calls, telling whether an element has been written yet; the text is not
 * valid JSON until finished() has run.
 */
#include "cover/json_report.h"

#include <cstring>

namespace imgrebuild::cover {
namespace {

// An inner array per range, both ends as stored: {3, 5} and {9, 9} give [[3, 5], [9, 9]], and a
// count of 0 gives [].
void put_ranges(TextOut& out, const PacketRange* ranges, std::int32_t count) {
  out.put('[');
  for (std::int32_t r = 0; r < count; ++r) {
    out.say(r == 0 ? "[%d, %d]" : ", [%d, %d]", ranges[r].first, ranges[r].last);
  }
  out.put(']');
}

void put_problem_object(TextOut& out, const Problem& p) {
  // The kind goes in unescaped, so kind_name() must return text without quotes or backslashes;
  // file and reason go through put_json_string().
  out.say("{\"entry\": %d, \"kind\": \"%s\", \"file\": ", p.entry, kind_name(p.kind));
  out.put_json_string(p.file);
  // A line of 0 or less leaves the key out.
  if (p.line > 0) out.say(", \"line\": %lld", static_cast<long long>(p.line));
  out.put(", \"reason\": ");
  out.put_json_string(p.reason);
  out.put('}');
}

}  // namespace

void JsonReport::job(const Header& header) {
  out_.say("{\n  \"imagesize\": %d,\n  \"numfile\": %d,\n  \"SC_S\": %d,\n  \"stretches\": [",
           header.imagesize, header.numfile, header.SC_S);
}

void JsonReport::stretch(const Stretch& st) {
  // The comma goes before an element, since no call knows whether another follows.
  out_.put(first_ ? "\n    " : ",\n    ");
  first_ = false;
  out_.say(
      "{\"first_entry\": %d, \"last_entry\": %d, \"SSC\": %d, \"SP\": %d, \"ESC\": %d, "
      "\"EP\": %d, \"mcomsize\": %lld, \"base\": %lld, \"limit\": %lld, \"dumps\": [",
      st.first_entry, st.last_entry, st.SSC, st.SP, st.ESC, st.EP,
      static_cast<long long>(st.range.mcomsize), static_cast<long long>(st.range.base),
      static_cast<long long>(st.range.limit));
  // The kept names lie end to end, each closed by its own NUL, so strlen + 1 steps to the next.
  const char* name = st.names;
  for (std::int32_t k = 0; k < st.names_kept; ++k) {
    if (k > 0) out_.put(", ");
    out_.put_json_string(name);
    name += std::strlen(name) + 1;
  }
  out_.put(']');
  // With 5 dumps and 3 names kept, this reports 2; the key is absent when all are listed.
  if (st.names_kept < st.dumps) out_.say(", \"dumps_not_listed\": %d", st.dumps - st.names_kept);
  out_.say(", \"received\": %d, \"lacked\": ", st.received);
  put_ranges(out_, st.lacked, st.lacked_ranges);
  out_.put(", \"conflicts\": ");
  put_ranges(out_, st.conflicts, st.conflict_ranges);
  out_.put(", \"problems\": [");
  for (std::int32_t k = 0; k < st.problems_kept; ++k) {
    if (k > 0) out_.put(", ");
    put_problem_object(out_, st.problems[k]);
  }
  out_.put(']');
  if (st.problem_count > st.problems_kept) {
    out_.say(", \"problems_not_listed\": %d", st.problem_count - st.problems_kept);
  }
  out_.put('}');
}

void JsonReport::finished(const Totals& t, const Problem* loose, std::int32_t loose_kept) {
  // If `first_` is still set, no stretch was written and the array closes as [] on its own line.
  out_.put(first_ ? "],\n  \"problems\": [" : "\n  ],\n  \"problems\": [");
  for (std::int32_t k = 0; k < loose_kept; ++k) {
    out_.put(k == 0 ? "\n    " : ",\n    ");
    put_problem_object(out_, loose[k]);
  }
  out_.put(loose_kept == 0 ? "]" : "\n  ]");
  out_.say(
      ",\n  \"total\": {\"stretches\": %d, \"packets\": %lld, \"received\": %lld, "
      "\"lacked\": %lld, \"conflicts\": %lld, \"problems\": %lld, \"refused\": %lld}\n}\n",
      t.stretches, static_cast<long long>(t.packets), static_cast<long long>(t.received),
      static_cast<long long>(t.lacked), static_cast<long long>(t.conflicts),
      static_cast<long long>(t.problems), static_cast<long long>(t.refused));
}

}  // namespace imgrebuild::cover
