// What --watch prints after each survey: on a terminal a view redrawn in place (a line per
// stretch with a bar of its received share, the totals, the number of request lines, the time of
// the last change), elsewhere one JSON object a line.
#pragma once

#include <cstdint>

#include "cover/text_out.h"
#include "cover/watch_view.h"

namespace imgrebuild::cover {

// "2024-05-01T12:03:04.250Z" for `time` (seconds since 1970 UTC) in `out` (room for 32).
void format_utc(double time, char* out);

// One line: {"time": "...Z", the totals of --format=json, the byte counts, "request_lines",
// "finished", "status"}, ending in a line feed.
void put_json_line(TextOut& out, const View& view);

class LiveView {
 public:
  explicit LiveView(TextOut& out) : out_(out) {}
  // Draws `view` over the last drawing, in at most `rows` lines of at most `columns` columns.
  void draw(const View& view, const char* job_dir, int columns, int rows);

 private:
  TextOut& out_;
  int lines_drawn_ = 0;
  std::uint64_t last_key_ = 0;  // what the last drawing showed, to tell a change
  double last_change_ = 0;
};

}  // namespace imgrebuild::cover
