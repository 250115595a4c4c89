// What --watch prints after each survey: on a terminal a view redrawn in place (a line per
// stretch with a bar of its received share, the totals, the number of request lines, the time of
// the last change), elsewhere one JSON object a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cover/files/watch_view.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// `, "fresh": {"surveyed": T, "newest_dump": T, "delivered": [T, ...]}`: when the survey ended,
// the latest time of last write of the dump files it read, and when each station (the job, with
// one) last delivered new copies; T is "...Z", or null where there is no such time.
void put_json_freshness(TextOut& out, const View& view);

// One line: {"time": "...Z", the totals of --format=json, the byte counts, "request_lines",
// "requests" (the lines, each a string), "finished", "status"}, ending in a line feed.
void put_json_line(TextOut& out, const View& view);

class LiveView {
 public:
  // Remembers when each of the first `stretch_room` stretches last changed (allocated here, so
  // that drawing allocates nothing; may throw std::bad_alloc).
  LiveView(TextOut& out, std::int32_t stretch_room);
  // Draws `view` over the last drawing, in at most `rows` lines of fewer than `columns` columns,
  // with no line feed after the last: the drawing never scrolls the terminal once it has made
  // room for `rows` lines below its first (on the first drawing, and when `rows` changes). The
  // stretches that changed most recently come first, the others in the job's order; when rows are
  // few, the verdict, the heading, a failure, the bytes and one stretch are the last to go.
  void draw(const View& view, const char* job_dir, int columns, int rows);
  // Ends the last drawing with a line feed, so that what follows begins below it.
  void finish();

 private:
  struct Seen {
    EntryRange range;
    std::int32_t block;  // in the view's map
    std::int64_t base;
    std::uint64_t key;     // the stretch's counts, to tell a change
    std::int64_t changed;  // the drawing in which they last changed (0: never seen to)
  };
  // Moves the cursor to the first line of the last drawing, having made room for `rows` lines
  // below it when their number changed since.
  void home(int rows);
  // The stretch of `now`'s range among the `count` of `old` (as note_stretches leaves them), or
  // nullptr; it looks at `at` first.
  static const Seen* find(const Seen* old, std::int32_t count, std::int32_t at, const Seen& now);
  // Notes the stretches of `view` in seen_, each with the drawing in which it last changed, and
  // orders the first `shown` of them in order_; returns how many stretches it noted.
  std::int32_t note_stretches(const View& view, std::int32_t shown);
  // Writes a line of the drawing, cut to width_ and cleared to its end, after a line feed but
  // for the first.
  void put_line(const char* text);

  TextOut& out_;
  int lines_drawn_ = 0;         // of the last drawing, or so far of the one under way
  std::size_t width_ = 0;       // the columns a line may take in the drawing under way
  int rows_made_ = 0;           // the rows the last room was made for
  std::uint64_t last_key_ = 0;  // what the last drawing showed, to tell a change
  double last_change_ = 0;
  std::int64_t drawings_ = 0;
  std::int32_t stretch_room_ = 0, seen_count_ = 0;
  std::unique_ptr<Seen[]> seen_, seen_before_;
  std::unique_ptr<std::int32_t[]> order_;  // indices in seen_, as shown
};

}  // namespace imgrebuild::cover
