// --format=json: one object with the format's version, the header values, the stretches (one a
// line), the problems that belong to no stretch, the notes, the byte counts, the verdict
// ("finished") and the totals. A header that cannot be read gives an object holding the error.
#pragma once

#include "cover/survey/stretch.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// The version of the JSON object's layout: raised when a key changes meaning or goes away.
inline constexpr int kJsonFormatVersion = 3;

class JsonReport final : public SurveySink {
 public:
  explicit JsonReport(TextOut& out) : out_(out) {}
  void job(const Header& header) override;
  void stretch(const StretchVerdict& stretch) override;
  void finished(const Findings& findings) override;

 private:
  TextOut& out_;
  bool first_ = true;
};

// The whole object of a run whose header cannot be read: the version, "finished": false and
// "error", the problem.
void put_json_error(TextOut& out, const Problem& problem);
// A problem as the member "error" holds it: {"entry", "kind", "file", "line" (if any),
// "reason"}.
void put_json_problem(TextOut& out, const Problem& problem);

// The members "bytes" and "pages" with `gap` between them, and the members "finished" and
// "total", as --format=json writes them and the JSON lines of --watch repeat them.
void put_json_bytes(TextOut& out, const ByteCounts& bytes, const char* gap);
void put_json_verdict(TextOut& out, const Totals& totals, const char* gap);
// "forecast": the first passes' packets sent and received, the packets lacked, and the passes
// that bring them with 95 % and 99 % confidence (null when no first pass brought a packet).
void put_json_forecast(TextOut& out, const Totals& totals);
// The top level's stations' part: ",\n  \"vote\": B,\n  \"settled\": N" and ",\n  \"stations\":
// [...]", each station's totals (t.stations.count of them) with its "dir" as given in `dirs`;
// nothing when the survey keeps no stations' copies (one JOBDIR, no --requests-for).
// `one_line`: ", " between the members, no line feed.
void put_station_totals_json(TextOut& out, const Totals& t, const char* const* dirs, bool one_line);

}  // namespace imgrebuild::cover
