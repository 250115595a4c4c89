// imgcover's one printer: every problem, note and message it tells of is a value worded here;
// every message on standard error is written by these, one line each.
#pragma once

#include <cstddef>
#include <string_view>

#include "cover/report/file_problem.h"
#include "cover/report/problem_words.h"
#include "cover/report/request_plan.h"
#include "cover/report/requests.h"
#include "cover/survey/forecast.h"
#include "cover/survey/problem.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// Every message but bad usage is "imgcover: FILE: reason" and a line feed; a FILE longer than
// 200 bytes is shown as shown_name() cuts it, never the reason. Each message is flushed as it is
// said but for say_line()'s.
// A problem of the survey: "imgcover: " and put_problem()'s words.
void say_problem(TextOut& err, const Problem& problem);
// A note of the survey: "imgcover: note: FILE: ..." as put_note() words it, a line feed, flushed.
void say_note(TextOut& err, const Note& note);
// A problem of an output: "imgcover: NAME: is the job's file_info.txt; imgcover writes no file
// of its job", "... is the same file as --png=NAME; nothing is written", "... is the job's dump
// file NAME; nothing is written", "... lies in the job directory DIR, whose file_info.txt
// cannot be read whole: its dump files are not known; nothing is written", "... cannot be
// written: reason", "... cannot be written: a FIFO that no process reads", "... written, but
// its directory cannot be synced: reason" or "... cannot be synced: reason", flushed. Nothing
// for no problem. Returns problem.failed().
bool say_output_problem(TextOut& err, const OutputProblem& problem);
// Each of them in turn; returns problems.any().
bool say_output_problems(TextOut& err, OutputProblems problems);
// A problem of the ledger or the domain `name` as the user gave it: "imgcover: NAME: is not a
// regular file", "... cannot be read: reason", "... cannot be written: reason", "... line N: no
// status line (POS STATUS [PASS])", "... line N: no block line (POS SIZE STATUS)" or "... holds
// no status line: no mapfile", flushed. Nothing for no problem. Returns problem.failed().
bool say_file_problem(TextOut& err, std::string_view name, const FileProblem& problem);
// A line of the ledger `ledger` that holds no record: "imgcover: note: LEDGER: line N: no
// record; skipped", flushed.
void say_record_skipped(TextOut& err, std::string_view ledger, std::int64_t line);
// Where the wanted pages stand by the ledger: "imgcover: note: LEDGER: N pages never asked, N in
// flight, N asked again, N given up", flushed.
void say_history(TextOut& err, std::string_view ledger, const HistoryCounts& history);
// The passes the wanted pages may take, `held_back` more for the budget: "imgcover: note:
// LEDGER: forecast: N more passes for 95 %, N for 99 % (R % of the asks arrived; N of them for
// the budget)", or "... forecast: none (...)" when it has no rate yet, flushed.
void say_forecast(TextOut& err, std::string_view ledger, const Forecast& forecast,
                  std::int64_t held_back);
// What the budget of the request lines left out: "imgcover: note: request lines: N bytes in N
// pages remain unasked, in N ranges that the budget has no room for", flushed.
void say_unasked(TextOut& err, const Unasked& unasked);
// "imgcover: standard output: cannot be written", flushed.
void say_report_unwritten(TextOut& err);
// The coverage map `name` that left out `count` stretches: "imgcover: NAME: N stretches left
// out (the map holds S stretches and C cells)", S and C the map's room, flushed.
void say_map_cut(TextOut& err, std::string_view name, std::int64_t count, std::int64_t stretches,
                 std::int64_t cells);
// The request lines' file `name` that holds only the first `bytes` of them: "imgcover: NAME: the
// request lines past the first B bytes are left out", flushed.
void say_requests_cut(TextOut& err, std::string_view name, std::int64_t bytes);
// IMGREBUILD_SIMD names no converter: "imgcover: IMGREBUILD_SIMD=VALUE: no such converter of
// dump lines; it takes table, ssse3, avx2 or avx512vbmi", flushed.
void say_unknown_converter(TextOut& err, std::string_view requested);
// A number after a bare --requests that names no directory: "imgcover: VALUE: no such job
// directory; for VALUE ranges a line write --requests=VALUE" as say_usage() says it.
void say_requests_value(TextOut& err, std::string_view value);
// A line already worded ("FILE: reason"): "imgcover: ", the line and a line feed, not flushed.
void say_line(TextOut& err, std::string_view line);
// Bad usage: "imgcover: reason", a line feed and "Try 'imgcover --help'.", flushed.
void say_usage(TextOut& err, std::string_view reason);

// The message of a failed allocation, written by the caller as it stands: then there may be no
// room for anything more.
inline constexpr char kNoMemoryMessage[] = "imgcover: not enough memory\n";

}  // namespace imgrebuild::cover
