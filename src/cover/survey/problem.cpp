#include "cover/survey/problem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/image.h"
#include "base/platform.h"
#include "cover/text/escape.h"

namespace imgrebuild::cover {

const char* kind_name(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::kUnreadable:
      return "unreadable";
    case ProblemKind::kNotImageData:
      return "not_image_data";
    case ProblemKind::kRangeRefused:
      return "range_refused";
    case ProblemKind::kLineMissing:
      return "line_missing";
    case ProblemKind::kHeader:
      return "header";
  }
  return "";
}

namespace {
template <typename Finding>
void set_file_of(Finding& finding, std::string& path, std::string_view dir, const char* name) {
  join_path(path, dir, name);
  (void)std::snprintf(finding.file, sizeof finding.file, "%s", path.c_str());
  // The name stands at the end of the path, whatever came before it.
  const std::size_t name_at = path.size() - std::strlen(name);
  finding.name_at = static_cast<int>(std::min(name_at, sizeof finding.file - 1));
}
}  // namespace

void set_file(Problem& problem, std::string& path, std::string_view dir, const char* name) {
  set_file_of(problem, path, dir, name);
}

void set_file(Note& note, std::string& path, std::string_view dir, const char* name) {
  set_file_of(note, path, dir, name);
}

const char* note_kind_name(NoteKind kind) {
  switch (kind) {
    case NoteKind::kLinesSkipped:
      return "lines_skipped";
    case NoteKind::kLinesPastNumfile:
      return "lines_past_numfile";
    case NoteKind::kNamedAgain:
      return "named_again";
    case NoteKind::kLastLineCut:
      return "last_line_cut";
  }
  return "";
}

const char* last_line_text(const Note& note) {
  return note.pending ? "pending until its writer closes the file or the file stays unchanged "
                        "for the settle time"
                      : "read as it stands, though it may have been cut while it was written";
}

const char* skip_reason_text(SkipReason why) {
  switch (why) {
    case SkipReason::kTooFewValues:
      return "too few values";
    case SkipReason::kNotHex:
      return "a value that is no hex number";
    case SkipReason::kOtherSeparator:
      return "values parted by another separator than blanks";
    case SkipReason::kNegativePacketNumber:
      return "a packet number that composes negative";
  }
  return "";
}

void put_note(TextOut& out, const Note& note) {
  put_shown(out, note.file);
  if (note.kind == NoteKind::kLinesSkipped) {
    out.say(": %lld %s skipped as not whole packets, the first line %lld: %s",
            static_cast<long long>(note.count), note.count == 1 ? "line" : "lines",
            static_cast<long long>(note.line), skip_reason_text(note.why));
  } else if (note.kind == NoteKind::kNamedAgain) {
    out.say(": named by entries %d and %d, its copies counted once", note.earlier, note.entry);
  } else if (note.kind == NoteKind::kLinesPastNumfile) {
    out.say(": %lld %s past numfile, the first line %lld: no entry reads them",
            static_cast<long long>(note.count), note.count == 1 ? "line" : "lines",
            static_cast<long long>(note.line));
  } else {
    out.say(": line %lld: the last line has no line feed: %s", static_cast<long long>(note.line),
            last_line_text(note));
  }
}

void set_unreadable(Problem& problem, int error, std::int64_t detail) {
  problem.kind = ProblemKind::kUnreadable;
  problem.line = 0;
  if (error == kOutsideJobDir) {
    (void)std::snprintf(problem.reason, sizeof problem.reason,
                        "is outside the job directory; not read (--confine)");
  } else if (error == kLargerThanItsPackets) {
    (void)std::snprintf(problem.reason, sizeof problem.reason,
                        "is larger than %lld bytes, what its packets take; not read (--confine)",
                        static_cast<long long>(detail));
  } else if (error == kNotARegularFile) {
    // Not the system's error: a FIFO, a device or a socket is refused before it is opened.
    (void)std::snprintf(problem.reason, sizeof problem.reason, "is not a regular file");
  } else if (error != 0) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the survey runs on one thread
    (void)std::snprintf(problem.reason, sizeof problem.reason, "cannot be read: %s",
                        std::strerror(error));
  } else {
    (void)std::snprintf(problem.reason, sizeof problem.reason, "cannot be read");
  }
}

void set_not_image_data(Problem& problem, std::int64_t line, std::int64_t id) {
  problem.kind = ProblemKind::kNotImageData;
  problem.line = line;
  (void)std::snprintf(problem.reason, sizeof problem.reason,
                      "ID=%x is not image data; the rest of the file is not read",
                      static_cast<unsigned>(id));
}

void set_range_refused(Problem& problem, const Entry& entry, const Range& range) {
  problem.kind = ProblemKind::kRangeRefused;
  problem.line = 0;
  char why[96];
  const RangeRefusal refusal = range_fits(range).refusal;
  if (!entry.complete) {
    (void)std::snprintf(why, sizeof why, "a range number is missing (PREFIX_SSC_SP_ESC_EP)");
  } else if (refusal == RangeRefusal::kEndsBeforeItBegins) {
    (void)std::snprintf(why, sizeof why, "it ends before it begins");
  } else if (refusal == RangeRefusal::kTooManyPages) {
    (void)std::snprintf(why, sizeof why, "%lld pages, more than %lld",
                        static_cast<long long>(range.pagecount), static_cast<long long>(kMaxPages));
  } else if (refusal == RangeRefusal::kBeforeSC_S) {
    (void)std::snprintf(why, sizeof why, "it begins before sector SC_S");
  } else if (refusal == RangeRefusal::kPastTheImage) {
    (void)std::snprintf(why, sizeof why, "it ends past the largest image (%lld bytes)",
                        static_cast<long long>(kImageBytes));
  } else {
    (void)std::snprintf(why, sizeof why, "it does not fit");
  }
  (void)std::snprintf(problem.reason, sizeof problem.reason, "range refused: %s", why);
}

void set_job_failure(Problem& problem, const Outcome& outcome, const Header& header) {
  problem.entry = -1;
  switch (outcome.failure) {
    case Failure::kLineMissing:
      problem.kind = ProblemKind::kLineMissing;
      problem.line = outcome.detail;
      (void)std::snprintf(problem.reason, sizeof problem.reason,
                          "entry line missing (numfile is %d); the survey ends here",
                          header.numfile);
      return;
    case Failure::kHeaderNoValue:
      problem.kind = ProblemKind::kHeader;
      problem.line = outcome.detail;
      (void)std::snprintf(problem.reason, sizeof problem.reason,
                          "no value (write a label, a blank and a decimal number)");
      return;
    case Failure::kImagesizeRange:
      problem.kind = ProblemKind::kHeader;
      problem.line = kImagesizeLine;
      (void)std::snprintf(problem.reason, sizeof problem.reason,
                          "imagesize %d out of range (%lld to %lld)", header.imagesize,
                          static_cast<long long>(kMinImagesize),
                          static_cast<long long>(kMaxImagesize));
      return;
    default:
      set_unreadable(problem, outcome.error, outcome.detail);
      return;
  }
}

bool set_header_mismatch(Problem& problem, const Header& header, const Header& first,
                         const char* first_dir) {
  const bool imagesize = header.imagesize != first.imagesize;
  if (!imagesize && header.SC_S == first.SC_S) return false;
  const char* const what = imagesize ? "imagesize" : "SC_S";
  problem.kind = ProblemKind::kHeader;
  problem.entry = -1;
  problem.stretch = -1;
  problem.line = 0;
  (void)std::snprintf(problem.reason, sizeof problem.reason,
                      "%s %d differs from %s %d of the first JOBDIR '%s'", what,
                      imagesize ? header.imagesize : header.SC_S, what,
                      imagesize ? first.imagesize : first.SC_S, first_dir);
  return true;
}

void put_problem(TextOut& out, const Problem& problem) {
  put_shown(out, problem.file);
  if (problem.line > 0) out.say(": line %lld", static_cast<long long>(problem.line));
  out.put(": ");
  put_shown(out, problem.reason);
}

}  // namespace imgrebuild::cover
