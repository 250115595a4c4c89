// Each report's part on the packets their copies settled, and on several stations: the stations'
// part written only when the survey keeps stations' copies (several JOBDIRs, --vote or
// --requests-for).
#pragma once

#include <cstdint>

#include "cover/survey/stretch.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// Text, under a stretch's row: "    settled by copies: 3,15-17" when copies settled packets, and
// with several stations a row per station, "    station 1: 2 dumps, 97 copies, 95 received,
// 3 only, 1 disagreeing".
void put_station_rows(TextOut& out, const StretchVerdict& st);
// Text, before the totals: with several stations a table of each station's counts over all
// stretches, a row per station with its JOBDIR last.
void put_station_totals(TextOut& out, const Findings& f);

// JSON, inside a stretch's object: ", \"settled\": [[3, 3], ...]" and
// ", \"stations\": [{\"dumps\": ..., \"copies\": ..., \"received\": ..., \"only\": ...,
// \"disagree\": ...}, ...]" (with several stations), one object per station in order.
void put_station_json(TextOut& out, const StretchVerdict& st);
// JSON, top level: ",\n  \"vote\": B,\n  \"settled\": N" and ",\n  \"stations\": [...]", each
// station's totals (t.station_count of them) with its "dir" as given in `dirs`; nothing with
// one JOBDIR and no --vote. `one_line`: ", " between the members, no line feed.
void put_station_totals_json(TextOut& out, const Totals& t, const char* const* dirs, bool one_line);

// CSV, a stretch's rows: "settled" for each run of packets the copies settled (offset and size of
// their image bytes, their pages, count the packets), and with several stations for each
// station "station_copies", "station_received", "station_only", "station_disagree" (offset,
// size and pages those of the stretch's image bytes, file the JOBDIR, count the number).
void put_station_csv(TextOut& out, const StretchVerdict& st, std::int64_t imagesize,
                     std::int64_t SC_S);

}  // namespace imgrebuild::cover
