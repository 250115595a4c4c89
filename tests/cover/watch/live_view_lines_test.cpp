// The lines of imgcover's live view (--watch on a terminal) for a view built by hand, as a
// terminal of a given size shows them: every count with its noun in the singular after 1 and in
// the plural otherwise; a view that fits any size and never scrolls; the stretch that changed
// last on top. The drawing on a real pseudo-terminal is live_view_test.py's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cover/files/map_model.h"
#include "cover/files/watch_view.h"
#include "cover/text/text_out.h"
#include "cover/watch/live_view.h"

namespace imgrebuild::testing {
namespace {

using cover::View;

// A terminal of `rows` rows that knows what the view writes: text, CR, LF (which scrolls at the
// bottom row), cursor up, clear to the end of the line and of the screen.
struct Screen {
  explicit Screen(int rows) : text(rows) {}
  std::vector<std::string> text;
  int row = 0, col = 0;
  int scrolled = 0;  // lines pushed off the top

  void play(const std::string& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const char c = out[i];
      if (c == '\x1b') {
        ASSERT_LT(i + 1, out.size());
        ASSERT_EQ(out[i + 1], '[');
        std::size_t j = i + 2;
        int n = 0;
        bool digits = false;
        for (; j < out.size() && out[j] >= '0' && out[j] <= '9'; ++j, digits = true) {
          n = 10 * n + (out[j] - '0');
        }
        ASSERT_LT(j, out.size());
        if (!digits) n = 1;
        switch (out[j]) {
          case 'A':
            row = std::max(0, row - n);
            break;
          case 'K':
            text[row].resize(std::min<std::size_t>(text[row].size(), col));
            break;
          case 'J':
            text[row].resize(std::min<std::size_t>(text[row].size(), col));
            for (std::size_t r = row + 1; r < text.size(); ++r) text[r].clear();
            break;
          default:
            FAIL() << "an escape sequence the view should not use: " << out[j];
        }
        i = j;
      } else if (c == '\r') {
        col = 0;
      } else if (c == '\n') {  // as a terminal's line discipline takes it: CR LF
        col = 0;
        if (row + 1 < static_cast<int>(text.size())) {
          ++row;
        } else {
          text.erase(text.begin());
          text.emplace_back();
          ++scrolled;
        }
      } else {
        if (text[row].size() <= static_cast<std::size_t>(col)) text[row].resize(col + 1, ' ');
        text[row][col++] = c;
      }
    }
  }
  // The rows that hold text, from the top.
  std::vector<std::string> lines() const {
    std::vector<std::string> shown(text);
    while (!shown.empty() && shown.back().empty()) shown.pop_back();
    return shown;
  }
};

// Draws `view` on `screen` (`columns` wide) by `live`, which writes to `out` on `stream`, and
// returns what was written.
std::string draw(cover::LiveView& live, cover::TextOut& out, std::ostringstream& stream,
                 const View& view, Screen& screen, int columns) {
  stream.str("");
  live.draw(view, "job", columns, static_cast<int>(screen.text.size()));
  EXPECT_TRUE(out.flush());
  screen.play(stream.str());
  return stream.str();
}

// The lines `view` is drawn as in a terminal of 100 x `rows`.
std::vector<std::string> lines_of(const View& view, int rows) {
  std::ostringstream stream;
  Screen screen(rows);
  {
    cover::TextOut out(stream);
    cover::LiveView(out, cover::kViewStretches).draw(view, "job", 100, rows);
  }
  screen.play(stream.str());
  return screen.lines();
}

// A view of `stretches` stretches of ten pages each, half of their packets received (but one
// more of stretch `changed`), its map in `map`.
void fill(View& view, cover::MapModel& map, std::int32_t stretches, std::int32_t changed = -1) {
  view.clear();
  view.started = true;
  view.header.imagesize = 1000;
  view.totals.stretches = stretches;
  map.reset();
  const std::vector<cover::Cell> cells(16, cover::Cell::kLacked);
  for (std::int32_t b = 0; b < stretches; ++b) {
    const std::int64_t received = b == changed ? 9 : 8;
    const cover::MapPackets packets{16, received, 16 - received, 0, 1};
    ASSERT_TRUE(map.add_stretch(cover::MapBlock{true,
                                                EntryRange{0, 10 * b, 0, 10 * b + 9},
                                                2560 * b,
                                                2560 * b + 2560,
                                                0,
                                                16,
                                                packets,
                                                {}},
                                cells.data()));
  }
  map.lay_out();
  view.map = &map;
}

TEST(CoverLiveView, CountsTakeTheSingularAfterOne) {
  const struct {
    std::int32_t stretches, left_out;  // in the view's table, and those it had no room for
    std::int64_t packets, request_lines, problems;
    int rows;  // 8: room for three stretches, or two and the line of those not shown
    std::size_t shown;
    std::string more, total, requests;
  } cases[] = {
      {0, 0, 0, 0, 0, 30, 0, "", "; 0 stretches", "0 request lines, 0 problems;"},
      {1, 0, 1, 1, 1, 30, 1, "", "; 1 stretch", "1 request line, 1 problem;"},
      {2, 0, 2, 2, 2, 30, 2, "", "; 2 stretches", "2 request lines, 2 problems;"},
      {3, 0, 3, 1, 0, 8, 3, "", "; 3 stretches", "1 request line, 0 problems;"},
      {2, 1, 3, 1, 0, 8, 2, "... and 1 more stretch", "; 3 stretches",
       "1 request line, 0 problems;"},
      {4, 0, 11, 2, 1, 8, 2, "... and 2 more stretches", "; 4 stretches",
       "2 request lines, 1 problem;"},
  };
  View view;
  cover::MapModel map;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    fill(view, map, c.stretches);
    view.totals.stretches += c.left_out;
    view.totals.packets.judged = view.totals.packets.received = c.packets;
    view.totals.problems = c.problems;
    view.requests.lines = static_cast<std::int32_t>(c.request_lines);
    const std::vector<std::string> lines = lines_of(view, c.rows);
    // The header, the stretches shown, the line of those left out, the totals of bytes and of
    // pages (with the stretches), the request lines and problems, the verdict.
    const std::size_t shown = c.shown;
    const std::size_t more = c.more.empty() ? 0 : 1;
    ASSERT_EQ(lines.size(), 1 + shown + more + 4);
    if (more) {
      EXPECT_EQ(lines[1 + shown], c.more);
    }
    const std::string& pages = lines[2 + shown + more];
    EXPECT_EQ(pages.rfind("pages: ", 0), 0U) << pages;
    EXPECT_EQ(pages.substr(pages.size() - std::min(pages.size(), c.total.size())), c.total)
        << pages;
    EXPECT_EQ(lines[3 + shown + more].rfind(c.requests, 0), 0U) << lines[3 + shown + more];
  }
}

// On a terminal of any size the view fits, never scrolls, not even on the first drawing from the
// top nor on a redrawing with more lines, and ends without a line feed; the stretch that changed
// last is drawn first, the others in the job's order; with few rows the verdict, the heading, a
// failure, the bytes and the stretch that changed are the last lines to go.
TEST(CoverLiveView, FitsAnyTerminalAndNeverScrolls) {
  const struct {
    int rows, columns;
    std::vector<std::string> starts;  // how the lines of the second drawing begin
  } cases[] = {
      {1, 80, {"not finished"}},
      {2, 80, {"imgcover --watch job", "not finished"}},
      {4, 80, {"imgcover --watch job", "bytes:", "the survey failed", "not finished"}},
      {5, 80, {"imgcover --watch job", "0:70-0:79 ", "bytes:", "the survey failed", "not fin"}},
      {9,
       80,
       {"imgcover --watch job", "0:70-0:79 ", "... and 39 more stretches",
        "bytes:", "pages:", "0 request lines", "pending:", "the survey failed", "not finished"}},
      {12,
       20,
       {"imgcover --watch job", "0:70-0:79 ", "0:0-0:9 ", "0:10-0:19", "0:20-0:29",
        "... and 36 more", "bytes:", "pages:", "0 request lines", "pending:", "the survey fail",
        "not fin"}},
      {50, 60, {"imgcover --watch job", "0:70-0:79 ", "0:0-0:9 ", "0:10-0:19", "0:20-0:29"}},
  };
  View view;
  cover::MapModel map;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    std::ostringstream stream;
    cover::TextOut out(stream);
    cover::LiveView live(out, cover::kViewStretches);
    Screen screen(c.rows);
    fill(view, map, 40);
    draw(live, out, stream, view, screen, c.columns);
    // Then stretch 7 receives a packet, a survey fails and a last line is pending.
    fill(view, map, 40, 7);
    view.failed = true;
    std::snprintf(view.failure.file, sizeof view.failure.file, "job/file_info.txt");
    view.failure.kind = cover::ProblemKind::kHeader;
    view.failure.cause = cover::ProblemCause::kNoValue;
    view.totals.pending.lines = 1;
    const std::string written = draw(live, out, stream, view, screen, c.columns);
    EXPECT_EQ(screen.scrolled, 0);
    EXPECT_NE(written.back(), '\n');
    const std::vector<std::string> lines = screen.lines();
    ASSERT_LE(lines.size(), static_cast<std::size_t>(c.rows));
    for (const std::string& line : lines) {
      EXPECT_LT(line.size(), static_cast<std::size_t>(c.columns)) << line;
    }
    ASSERT_GE(lines.size(), c.starts.size());
    for (std::size_t i = 0; i < c.starts.size(); ++i) {
      // What a narrow terminal cuts from the end of a line.
      const std::string start = c.starts[i].substr(0, c.columns - 1);
      EXPECT_EQ(lines[i].rfind(start, 0), 0U) << "line " << i << ": " << lines[i];
    }
    // Every row used, up to the 47 lines of the whole view (40 stretches).
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(std::min(c.rows, 47)));
  }
}

// A survey that could not read the job says why above its verdict, and lines held back say what
// is pending; neither line is there otherwise.
TEST(CoverLiveView, AFailedSurveyAndPendingBytesAreSaid) {
  View view;
  for (const bool trouble : {false, true}) {
    SCOPED_TRACE(trouble);
    view.clear();
    view.started = true;
    view.header.imagesize = 1000;
    if (trouble) {
      view.failed = true;
      std::snprintf(view.failure.file, sizeof view.failure.file, "job/file_info.txt");
      view.failure.line = 3;
      view.failure.kind = cover::ProblemKind::kUnreadable;
      view.failure.error = 0;
      view.totals.pending.lines = 1;
      view.totals.pending.bytes = 21;
    }
    const std::vector<std::string> lines = lines_of(view, 30);
    ASSERT_GE(lines.size(), 3u);
    const std::vector<std::string> end(lines.end() - 3, lines.end());
    if (trouble) {
      EXPECT_EQ(end, (std::vector<std::string>{
                         "pending: 1 last line without a line feed yet, 21 bytes (not received)",
                         "the survey failed: job/file_info.txt: line 3: cannot be read",
                         "not finished (Ctrl+C ends the watch)"}));
    } else {
      EXPECT_EQ(end.back(), "not finished (Ctrl+C ends the watch)");
      EXPECT_EQ(end[1].rfind("pending", 0), std::string::npos);
      EXPECT_EQ(end[1].rfind("the survey failed", 0), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace imgrebuild::testing
