// imgcover's one printer: every message on standard error is written by these, one line each.
#pragma once

#include <string_view>

#include "cover/survey/problem.h"
#include "cover/survey/stretch.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// Writes "imgcover: FILE: reason" and a line feed to `err` and flushes it, the reason formatted
// as printf() would. A FILE longer than 200 bytes is shown as shown_name() cuts it, never the
// reason.
[[gnu::format(printf, 3, 4)]] void say_message(TextOut& err, std::string_view file,
                                               const char* format, ...);
// A note of the survey: "imgcover: note: FILE: ..." as put_note() words it, a line feed, flushed.
void say_note(TextOut& err, const Note& note);
// A line already worded ("FILE: reason"): "imgcover: ", the line and a line feed, not flushed.
void say_line(TextOut& err, std::string_view line);
// Bad usage: "imgcover: reason", a line feed and "Try 'imgcover --help'.", flushed.
void say_usage(TextOut& err, std::string_view reason);

// The message of a failed allocation, written by the caller as it stands: then there may be no
// room for anything more.
inline constexpr char kNoMemoryMessage[] = "imgcover: not enough memory\n";

}  // namespace imgrebuild::cover
