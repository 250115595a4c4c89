// imgcover's one printer: every problem, note and message it tells of is a value worded here;
// every message on standard error is written by these, one line each.
#pragma once

#include <cstddef>
#include <string_view>

#include "cover/report/output_problem.h"
#include "cover/survey/problem.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// The problem's name in the formats: "unreadable", "not_image_data", "range_refused",
// "line_missing", "header".
const char* kind_name(ProblemKind kind);
// The note's name in the formats: "lines_skipped", "lines_past_numfile", "named_again",
// "last_line_cut".
const char* note_kind_name(NoteKind kind);
// Why a line is skipped, in words: "too few values", "a value that is no hex number",
// "values parted by another separator than blanks", "a packet number that composes negative".
const char* skip_reason_text(SkipReason why);
// A last line without its line feed: what was done with it, in words.
const char* last_line_text(const Note& note);

// A problem's reason in words, without its file or line: "cannot be read: No such file or
// directory", "ID=45 is not image data; the rest of the file is not read", "range refused: it
// ends before it begins", "imagesize 3000 differs from imagesize 2000 of the first JOBDIR 'a'".
class Reason {
 public:
  explicit Reason(const Problem& problem);
  std::string_view text() const { return {text_, size_}; }

 private:
  char text_[4352];  // room for a JOBDIR's name of 4095 bytes and the words around it
  std::size_t size_ = 0;
};

// Writes "FILE: line N: reason" ("FILE: reason" without a line), no line feed.
void put_problem(TextOut& out, const Problem& problem);
// Writes "FILE: N lines skipped as not whole packets, the first line L: reason",
// "FILE: N lines past numfile, the first line L: no entry reads them", "FILE: named by entries
// E1 and E2, its copies counted once" or "FILE: line L: the last line has no line feed: ...",
// no line feed.
void put_note(TextOut& out, const Note& note);

// Writes "imgcover: FILE: reason" and a line feed to `err` and flushes it, the reason formatted
// as printf() would. A FILE longer than 200 bytes is shown as shown_name() cuts it, never the
// reason.
[[gnu::format(printf, 3, 4)]] void say_message(TextOut& err, std::string_view file,
                                               const char* format, ...);
// A problem of the survey: "imgcover: " and put_problem()'s words (the file cut as
// say_message() cuts it), a line feed, flushed.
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
// A line already worded ("FILE: reason"): "imgcover: ", the line and a line feed, not flushed.
void say_line(TextOut& err, std::string_view line);
// Bad usage: "imgcover: reason", a line feed and "Try 'imgcover --help'.", flushed.
void say_usage(TextOut& err, std::string_view reason);

// The message of a failed allocation, written by the caller as it stands: then there may be no
// room for anything more.
inline constexpr char kNoMemoryMessage[] = "imgcover: not enough memory\n";

}  // namespace imgrebuild::cover
