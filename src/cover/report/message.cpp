/*
 * Turns problems, notes and counts into lines of text for the user, each beginning with the
 * program's name. Most functions choose only a format and its arguments and leave the line to
 * say_message(), which formats the reason in a fixed buffer, shortens a long name and flushes. The
 * functions for outputs and files also return whether there was a problem, so that a caller can
 * report and test in one step. Nothing here ends the run or chooses its exit status.
 */
#include "cover/report/message.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/image.h"
#include "base/platform.h"
#include "base/text.h"
#include "cover/text/escape.h"

namespace imgrebuild::cover {

namespace {

// Writes "imgcover: FILE: reason" and a line feed to `err` and flushes it, the reason formatted
// as printf() would. A FILE longer than 200 bytes is shown as shown_name() cuts it, never the
// reason.
[[gnu::format(printf, 3, 4)]] void say_message(TextOut& err, std::string_view file,
                                               const char* format, ...);

// NOLINTNEXTLINE(cert-dcl50-cpp): printf formats, checked by the format attribute
void say_message(TextOut& err, std::string_view file, const char* format, ...) {
  // A longer reason is cut, not refused, so that a message needs no allocation of its own for it.
  char reason[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  const ShownName shown = shown_name(file);
  err.put("imgcover: ");
  put_shown(err, shown.head);
  // An empty tail means that nothing was taken out of the name, so no dots are shown.
  if (!shown.tail.empty()) {
    err.put("...");
    put_shown(err, shown.tail);
  }
  err.put(": ");
  // vsnprintf() returns the length the whole text would have, not what fitted: for 1500 only the
  // 1023 characters in the buffer are shown. A negative result, a failure to format, leaves the
  // reason out but still ends the line.
  if (n > 0) put_shown(err, std::string_view(reason, std::min<std::size_t>(n, sizeof reason - 1)));
  err.put('\n');
  err.flush();
}

}  // namespace

void say_problem(TextOut& err, const Problem& problem) {
  // Kept as a named object because `text` may point into it and is used until the end of the
  // function.
  const Reason reason(problem);
  const std::string_view text = reason.text();
  if (problem.line > 0) {
    // The text is a view that need not end in a zero byte, so its length is passed along with it.
    say_message(err, problem.file, "line %lld: %.*s", static_cast<long long>(problem.line),
                static_cast<int>(text.size()), text.data());
  } else {
    say_message(err, problem.file, "%.*s", static_cast<int>(text.size()), text.data());
  }
}

void say_note(TextOut& err, const Note& note) {
  err.put("imgcover: note: ");
  put_note(err, note);
  err.put('\n');
  err.flush();
}

bool say_output_problem(TextOut& err, const OutputProblem& p) {
  // NOLINTBEGIN(concurrency-mt-unsafe): one thread
  switch (p.fault) {
    // No default stands in this switch, so a compiler that warns of unhandled enumerators points
    // here when a fault is added. No fault writes nothing and gives false.
    case OutputFault::kNone:
      return false;
    case OutputFault::kIsJobFile:
      say_message(err, p.name, "is the job's %s; imgcover writes no file of its job", p.other);
      break;
    case OutputFault::kSameAsOutput:
      say_message(err, p.name, "is the same file as %s=%s; nothing is written", p.other,
                  p.other_name);
      break;
    case OutputFault::kIsDumpFile:
      say_message(err, p.name, "is the job's dump file %s; nothing is written", p.other);
      break;
    case OutputFault::kInUnreadDir:
      // An empty directory name would leave a hole in the sentence, so it is shown as ".", the
      // current directory.
      say_message(err, p.name,
                  "lies in the job directory %s, whose file_info.txt cannot be read whole: its "
                  "dump files are not known; nothing is written",
                  *p.other == '\0' ? "." : p.other);
      break;
    case OutputFault::kNotWritten:
      say_message(err, p.name, "cannot be written: %s", std::strerror(p.error));
      break;
    case OutputFault::kFifoUnread:
      say_message(err, p.name, "cannot be written: a FIFO that no process reads");
      break;
    case OutputFault::kDirNotSynced:
      // The wording differs from a failed write on purpose: the output's contents are there, and
      // only the directory's sync failed.
      say_message(err, p.name, "written, but its directory cannot be synced: %s",
                  std::strerror(p.error));
      break;
    case OutputFault::kNotSynced:
      say_message(err, p.name, "cannot be synced: %s", std::strerror(p.error));
      break;
  }
  // NOLINTEND(concurrency-mt-unsafe)
  return true;
}

bool say_output_problems(TextOut& err, OutputProblems problems) {
  // Each problem is said, without stopping at the first; the result comes from the count, not from
  // these calls.
  for (const OutputProblem& p : problems) (void)say_output_problem(err, p);
  return problems.any();
}

// The name is a parameter because a FileProblem carries none, unlike an OutputProblem. Only the
// mapfile faults about a single line use `line`, and only the read and write faults use `error`.
bool say_file_problem(TextOut& err, std::string_view name, const FileProblem& p) {
  // NOLINTBEGIN(concurrency-mt-unsafe): one thread
  switch (p.fault) {
    case FileFault::kNone:
      return false;
    case FileFault::kNotRegular:
      say_message(err, name, "is not a regular file");
      break;
    case FileFault::kUnreadable:
      say_message(err, name, "cannot be read: %s", std::strerror(p.error));
      break;
    case FileFault::kUnwritable:
      say_message(err, name, "cannot be written: %s", std::strerror(p.error));
      break;
    case FileFault::kNoStatusLine:
      say_message(err, name, "line %lld: no status line (POS STATUS [PASS])",
                  static_cast<long long>(p.line));
      break;
    case FileFault::kNoBlockLine:
      say_message(err, name, "line %lld: no block line (POS SIZE STATUS)",
                  static_cast<long long>(p.line));
      break;
    case FileFault::kNoMapfile:
      say_message(err, name, "holds no status line: no mapfile");
      break;
  }
  // NOLINTEND(concurrency-mt-unsafe)
  return true;
}

namespace {

// A note about the file `name` names it "note: NAME", which say_message() cuts as a file's name.
// Built in `room`, without allocating; a name longer than a path can be is cut.
struct NoteName {
  // `text` points into this object's own `room`, so a copy would still point into the first one.
  // The callers use it only as a temporary in the call to say_message(), which lives until that
  // call is over.
  explicit NoteName(std::string_view name) {
    const int n =
        std::snprintf(room, sizeof room, "note: %.*s", static_cast<int>(name.size()), name.data());
    // snprintf() returns the length wanted, so it is held to the 4199 characters that fit; after
    // "note: " that leaves 4193 for the name. A failure gives an empty text.
    text = std::string_view(room, std::min<std::size_t>(n > 0 ? n : 0, sizeof room - 1));
  }
  char room[4200];
  std::string_view text;
};

}  // namespace

void say_record_skipped(TextOut& err, std::string_view ledger, std::int64_t line) {
  say_message(err, NoteName(ledger).text, "line %lld: no record; skipped",
              static_cast<long long>(line));
}

void say_history(TextOut& err, std::string_view ledger, const HistoryCounts& h) {
  // The four counts stand in the order of PageHistory's values.
  say_message(err, NoteName(ledger).text,
              "%lld pages never asked, %lld in flight, %lld asked again, %lld given up",
              static_cast<long long>(h.never_asked), static_cast<long long>(h.in_flight),
              static_cast<long long>(h.asked_again), static_cast<long long>(h.given_up));
}

void say_forecast(TextOut& err, std::string_view ledger, const Forecast& f,
                  std::int64_t held_back) {
  // Tested before held_back is added below, since the sum could hide the negative mark of a
  // missing forecast.
  if (f.passes_95 < 0) {
    say_message(err, NoteName(ledger).text,
                "forecast: none (no ask of the ledger has had its chance yet, or none arrived)");
    return;
  }
  // The per cent signs as arguments: the fixed text stays words alone.
  say_message(err, NoteName(ledger).text,
              "forecast: %lld more passes for 95 %s, %lld for 99 %s (%.1f %s of the asks "
              "arrived; %lld of them for the budget)",
              static_cast<long long>(f.passes_95) + held_back, "%",
              static_cast<long long>(f.passes_99) + held_back, "%", 100.0 * f.rate, "%",
              static_cast<long long>(held_back));
}

void say_unasked(TextOut& err, const Unasked& unasked) {
  // This note is about no file, so fixed words stand where say_message() expects a name, with the
  // "note: " that NoteName would have added.
  say_message(err, "note: request lines",
              "%lld bytes in %lld pages remain unasked, in %lld ranges that the budget has no "
              "room for",
              static_cast<long long>(unasked.bytes), static_cast<long long>(unasked.pages),
              static_cast<long long>(unasked.ranges));
}

void say_report_unwritten(TextOut& err) {
  say_message(err, "standard output", "cannot be written");
}

void say_map_cut(TextOut& err, std::string_view name, std::int64_t count, std::int64_t stretches,
                 std::int64_t cells) {
  // `count` is what was left out, while the other two are the limits that the map holds.
  say_message(err, name, "%lld stretches left out (the map holds %lld stretches and %lld cells)",
              ll(count), ll(stretches), ll(cells));
}

void say_requests_cut(TextOut& err, std::string_view name, std::int64_t bytes) {
  say_message(err, name, "the request lines past the first %lld bytes are left out", ll(bytes));
}

void say_unknown_converter(TextOut& err, std::string_view requested) {
  // Written without say_message(), so the value is shown whole, however long it is.
  err.put("imgcover: IMGREBUILD_SIMD=");
  put_shown(err, requested);
  err.put(": no such converter of dump lines; it takes table, ssse3, avx2 or avx512vbmi\n");
  err.flush();
}

// Meant for a number given where a job directory belongs: for the value 8 the line reads "8: no
// such job directory; for 8 ranges a line write --requests=8", so the user can copy the right
// form.
void say_requests_value(TextOut& err, std::string_view value) {
  err.put("imgcover: ");
  put_shown(err, value);
  err.put(": no such job directory; for ");
  put_shown(err, value);
  err.put(" ranges a line write --requests=");
  put_shown(err, value);
  err.put("\nTry 'imgcover --help'.\n");
  err.flush();
}

// The line is written as it is, not through put_shown(), so text that came from the user should
// not be passed here. Unlike the other messages it is not flushed, and it may wait in the buffer
// until a later flush.
void say_line(TextOut& err, std::string_view line) {
  err.put("imgcover: ");
  err.put(line);
  err.put('\n');
}

void say_usage(TextOut& err, std::string_view reason) {
  err.put("imgcover: ");
  // The reason may quote what the user typed, so it goes through put_shown(), while the fixed hint
  // after it does not.
  put_shown(err, reason);
  err.put("\nTry 'imgcover --help'.\n");
  err.flush();
}

}  // namespace imgrebuild::cover
