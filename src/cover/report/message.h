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

// imgcover's exit status, decided here alone. Of a survey: 2 on `trouble` (the job cannot be
// surveyed, standard output or an output cannot be written) or a problem in its account, else 1
// when the account is not finished (bytes lacked, uncovered or in conflict), else 0.
int exit_status(const Totals& totals, bool trouble);
// Of a run that ends without a survey's account (bad usage, --help, --version, a refusal before
// reading) or with --until-finished once the job is finished: 2 on `trouble`, else 0.
int exit_status(bool trouble);
// Of request lines that judge only a domain: 2 on `trouble` (as above, or a problem of the
// survey), else 1 when they want bytes of it, else 0.
int exit_status_of_domain(bool trouble, bool wanted);
// Of request lines kept by a ledger: 2 on `trouble`, else 1 while pages are wanted that are not
// given up (in flight too), else 3 when pages are given up and nothing else is wanted, else 0.
int exit_status_of_ledger(bool trouble, bool wanted, bool given_up);

// The message of a failed allocation, written by the caller as it stands: then there may be no
// room for anything more.
inline constexpr char kNoMemoryMessage[] = "imgcover: not enough memory\n";

}  // namespace imgrebuild::cover
