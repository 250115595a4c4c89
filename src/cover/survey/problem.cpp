/*
 * Fills in Problem and Note values from what the survey met, without printing anything. The
 * setters of a problem go through set_kind(), which resets the fields that depend on the kind, and
 * then add their own values. The file name is set separately, so a caller needs set_file() as well
 * before the problem is complete.
 */
#include "cover/survey/problem.h"

#include <algorithm>
#include <cstdio>

#include "base/platform.h"

namespace imgrebuild::cover {

namespace {
// A template because Problem and Note share only the `file` field; snprintf cuts a long path and
// still ends it with a null.
template <typename Finding>
void set_file_of(Finding& finding, std::string& path, std::string_view dir, const char* name) {
  join_path(path, dir, name);
  (void)std::snprintf(finding.file, sizeof finding.file, "%s", path.c_str());
}

// A problem of `kind` and `cause` with nothing else known yet.
void set_kind(Problem& problem, ProblemKind kind, ProblemCause cause, std::int64_t line,
              std::int64_t detail) {
  // Leaves entry, stretch and file alone, so those hold whatever the caller put there.
  problem.kind = kind;
  problem.cause = cause;
  problem.line = line;
  problem.error = 0;
  problem.detail = detail;
  problem.first = 0;
  problem.first_dir = nullptr;
}
}  // namespace

void set_file(Problem& problem, std::string& path, std::string_view dir, const char* name) {
  set_file_of(problem, path, dir, name);
}

void set_file(Note& note, std::string& path, std::string_view dir, const char* name) {
  set_file_of(note, path, dir, name);
}

void set_unreadable(Problem& problem, int error, std::int64_t detail) {
  set_kind(problem, ProblemKind::kUnreadable, ProblemCause::kNone, 0, detail);
  // Must follow set_kind(), which zeroes the error.
  problem.error = error;
}

void set_not_image_data(Problem& problem, std::int64_t line, std::int64_t id) {
  set_kind(problem, ProblemKind::kNotImageData, ProblemCause::kNone, line, id);
}

void set_range_refused(Problem& problem, const Entry& entry, const Range& range) {
  ProblemCause cause = ProblemCause::kDoesNotFit;
  switch (range_fits(range).refusal) {
    case RangeRefusal::kEndsBeforeItBegins:
      cause = ProblemCause::kEndsBeforeItBegins;
      break;
    case RangeRefusal::kTooManyPages:
      cause = ProblemCause::kTooManyPages;
      break;
    case RangeRefusal::kBeforeSC_S:
      cause = ProblemCause::kBeforeSC_S;
      break;
    case RangeRefusal::kPastTheImage:
      cause = ProblemCause::kPastTheImage;
      break;
    case RangeRefusal::kNone:
      break;
  }
  // A missing number overrides any cause found above, since a range built from an incomplete entry
  // says nothing reliable about its fit.
  if (!entry.complete) cause = ProblemCause::kNumberMissing;
  set_kind(problem, ProblemKind::kRangeRefused, cause, 0, range.pagecount);
}

void set_job_failure(Problem& problem, const Outcome& outcome, const Header& header) {
  // Set for each outcome, as the failure belongs to the job file and not to an entry; stretch is
  // left as it was.
  problem.entry = -1;
  switch (outcome.failure) {
    case Failure::kLineMissing:
      set_kind(problem, ProblemKind::kLineMissing, ProblemCause::kNone, outcome.detail,
               header.numfile);
      return;
    case Failure::kHeaderNoValue:
      set_kind(problem, ProblemKind::kHeader, ProblemCause::kNoValue, outcome.detail, 0);
      return;
    case Failure::kImagesizeRange:
      set_kind(problem, ProblemKind::kHeader, ProblemCause::kImagesizeOutOfRange, kImagesizeLine,
               header.imagesize);
      return;
    // Other failures, such as a file that cannot be opened, become kUnreadable with the outcome's
    // own error.
    default:
      set_unreadable(problem, outcome.error, outcome.detail);
      return;
  }
}

bool set_header_mismatch(Problem& problem, const Header& header, const Header& first,
                         const char* first_dir) {
  const bool imagesize = header.imagesize != first.imagesize;
  // An imagesize difference hides one in SC_S: 1000 against 2000 is reported with detail 1000 and
  // first 2000, whatever the sectors are.
  if (!imagesize && header.SC_S == first.SC_S) return false;
  set_kind(problem, ProblemKind::kHeader,
           imagesize ? ProblemCause::kImagesizeDiffers : ProblemCause::kSC_SDiffers, 0,
           imagesize ? header.imagesize : header.SC_S);
  problem.entry = -1;
  problem.stretch = -1;
  // Comes after set_kind(), which would clear both first and first_dir.
  problem.first = imagesize ? first.imagesize : first.SC_S;
  problem.first_dir = first_dir;
  return true;
}

}  // namespace imgrebuild::cover
