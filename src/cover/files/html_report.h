// --html=FILE: one page that needs nothing beside it (no network, no other file): the job's
// header and totals, the coverage map drawn on a canvas from the cells written into the page
// (run-length coded, so that a full-size image of hundreds of thousands of cells stays small),
// its legend, the stretch table, the request lines ready to copy, the notes and problems.
// Pointing at a cell of the map shows its stretch, packet, pages and byte span; the page address
// ending in "#cell=N" points at cell N (in image order) on loading. Under --watch the page
// reloads itself after each survey, says when the newest dump was written and each station last
// delivered, and shows itself stale when no survey has come for stale_after_ms().
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cover/files/watch_view.h"

namespace imgrebuild::cover {

// How long after its survey a watched page shows itself stale: three intervals, and at least
// five seconds.
std::int64_t stale_after_ms(std::int64_t interval_ms);

// Writes the page for `view` (its map set) to `file`; false when a write fails. `job_dirs`, every
// JOBDIR as the user gave it (an empty one the current directory), name the page; `watching` with
// `interval_ms` makes it reload itself. With stations (several JOBDIRs or --vote) the page
// carries the stations' table, a row per JOBDIR, and the vote with the packets it settled.
bool write_html(std::FILE* file, const View& view, const std::vector<std::string>& job_dirs,
                bool watching, std::int64_t interval_ms);

}  // namespace imgrebuild::cover
