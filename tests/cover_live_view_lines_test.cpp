// The lines of imgcover's live view (--watch on a terminal) for a view built by hand: every count
// with its noun in the singular after 1 and in the plural otherwise. The drawing on a terminal
// itself is cover_live_view_test.py's.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cover/live_view.h"
#include "cover/text_out.h"
#include "cover/watch_view.h"

namespace imgrebuild::testing {
namespace {

using cover::View;

// The lines `view` is drawn as in a terminal of 100 x `rows`, without their escape sequences.
std::vector<std::string> lines_of(const View& view, int rows) {
  std::ostringstream stream;
  {
    cover::TextOut out(stream);
    cover::LiveView(out).draw(view, "job", 100, rows);
  }
  std::string text = stream.str();
  for (const std::string escape : {"\x1b[K", "\x1b[J"}) {
    for (std::size_t at; (at = text.find(escape)) != std::string::npos;)
      text.erase(at, escape.size());
  }
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CoverLiveView, CountsTakeTheSingularAfterOne) {
  const struct {
    std::int32_t stretches;  // all of them in the table, and on the screen when rows allow
    std::int64_t packets, request_lines, problems;
    int rows;  // 8: room for two stretches
    std::string more, total, requests;
  } cases[] = {
      {0, 0, 0, 0, 30, "", "; 0 stretches", "0 request lines, 0 problems;"},
      {1, 1, 1, 1, 30, "", "; 1 stretch", "1 request line, 1 problem;"},
      {2, 2, 2, 2, 30, "", "; 2 stretches", "2 request lines, 2 problems;"},
      {3, 3, 1, 0, 8, "... and 1 more stretch", "; 3 stretches", "1 request line, 0 problems;"},
      {4, 11, 2, 1, 8, "... and 2 more stretches", "; 4 stretches", "2 request lines, 1 problem;"},
  };
  View view;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    view.clear();
    view.started = true;
    view.header.imagesize = 1000;
    view.totals.stretches = c.stretches;
    view.totals.judged = view.totals.received = c.packets;
    view.totals.problems = c.problems;
    view.requests.lines = static_cast<std::int32_t>(c.request_lines);
    for (std::int32_t b = 0; b < c.stretches; ++b) {
      view.blocks[b] = cover::ViewBlock{true, 0, 10 * b, 0, 10 * b + 9, 0, 0, 1, 1, 1, 0, 0, 1, 0};
    }
    view.block_count = c.stretches;
    const std::vector<std::string> lines = lines_of(view, c.rows);
    // The header, the stretches shown, the line of those left out, the totals of bytes and of
    // pages (with the stretches), the request lines and problems, the verdict.
    const std::size_t shown = c.rows == 8 ? 2 : static_cast<std::size_t>(c.stretches);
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
      std::snprintf(view.failure.reason, sizeof view.failure.reason, "no value");
      view.totals.pending_lines = 1;
      view.totals.pending_bytes = 21;
    }
    const std::vector<std::string> lines = lines_of(view, 30);
    ASSERT_GE(lines.size(), 3u);
    const std::vector<std::string> end(lines.end() - 3, lines.end());
    if (trouble) {
      EXPECT_EQ(end, (std::vector<std::string>{
                         "pending: 1 last line without a line feed yet, 21 bytes (not received)",
                         "the survey failed: job/file_info.txt: line 3: no value",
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
