/*
 * Turns the survey's problem and note values into English, as fixed names for the formats and as
 * whole lines for people. A problem's reason is built first, inside a Reason, by a helper chosen
 * by its kind; put_problem() then sets file and line before it. Notes have no such object:
 * put_note() writes its words straight to the output. Nothing here allocates through the code
 * shown or keeps state between calls; texts with numbers are formatted into buffers that the
 * caller owns.
 */
#include "cover/report/problem_words.h"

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
  // Reached only by a value that is no enumerator. With no default above, a compiler that checks
  // switches can point out a kind added without a name.
  return "";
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

const char* last_line_text(const Note& note) {
  return note.pending ? "pending until its writer closes the file or the file stays unchanged "
                        "for the settle time"
                      : "read as it stands, though it may have been cut while it was written";
}

namespace {

// Returns either a fixed text or `text` after formatting into it, so the caller must use the
// returned pointer and not assume that `text` was filled. The codes that are no system errors are
// tested first, since strerror() has no fitting words for them.
const char* unreadable_text(const Problem& p, char* text, std::size_t size) {
  if (p.error == kOutsideJobDir) return "is outside the job directory; not read (--confine)";
  if (p.error == kLargerThanItsPackets) {
    (void)std::snprintf(text, size,
                        "is larger than %lld bytes, what its packets take; not read (--confine)",
                        static_cast<long long>(p.detail));
    return text;
  }
  // Not the system's error: a FIFO, a device or a socket is refused before it is opened.
  if (p.error == kNotARegularFile) return "is not a regular file";
  // Zero is no error number; strerror(0) would word it as a success.
  if (p.error == 0) return "cannot be read";
  // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread
  (void)std::snprintf(text, size, "cannot be read: %s", std::strerror(p.error));
  return text;
}

// Why a range is refused, in words.
const char* refusal_text(const Problem& p, char* text, std::size_t size) {
  switch (p.cause) {
    case ProblemCause::kNumberMissing:
      return "a range number is missing (PREFIX_SSC_SP_ESC_EP)";
    case ProblemCause::kEndsBeforeItBegins:
      return "it ends before it begins";
    case ProblemCause::kTooManyPages:
      (void)std::snprintf(text, size, "%lld pages, more than %lld",
                          static_cast<long long>(p.detail), static_cast<long long>(kMaxPages));
      return text;
    case ProblemCause::kBeforeSC_S:
      return "it begins before sector SC_S";
    case ProblemCause::kPastTheImage:
      (void)std::snprintf(text, size, "it ends past the largest image (%lld bytes)",
                          static_cast<long long>(kImageBytes));
      return text;
    // A cause that belongs to no range still gets a sentence, so "range refused: " never stands
    // alone.
    default:
      return "it does not fit";
  }
}

const char* header_text(const Problem& p, char* text, std::size_t size) {
  if (p.cause == ProblemCause::kNoValue) {
    return "no value (write a label, a blank and a decimal number)";
  }
  if (p.cause == ProblemCause::kImagesizeOutOfRange) {
    (void)std::snprintf(text, size, "imagesize %lld out of range (%lld to %lld)",
                        static_cast<long long>(p.detail), static_cast<long long>(kMinImagesize),
                        static_cast<long long>(kMaxImagesize));
    return text;
  }
  // One word serves both sides of the comparison: SC_S 5 against 3 in directory 'a' gives "SC_S 5
  // differs from SC_S 3 of the first JOBDIR 'a'".
  const char* const what = p.cause == ProblemCause::kImagesizeDiffers ? "imagesize" : "SC_S";
  (void)std::snprintf(text, size, "%s %lld differs from %s %lld of the first JOBDIR '%s'", what,
                      static_cast<long long>(p.detail), what, static_cast<long long>(p.first),
                      p.first_dir != nullptr ? p.first_dir : "");
  return text;
}

}  // namespace

// `words` starts at text_ for the kinds formatted in place; the two helpers that may return a
// fixed text set it anew. The end of the constructor brings both cases to the same state: the
// reason in text_, its length in size_.
Reason::Reason(const Problem& p) {
  const char* words = text_;
  switch (p.kind) {
    case ProblemKind::kUnreadable:
      words = unreadable_text(p, text_, sizeof text_);
      break;
    case ProblemKind::kNotImageData:
      (void)std::snprintf(text_, sizeof text_,
                          "ID=%x is not image data; the rest of the file is not read",
                          static_cast<unsigned>(p.detail));
      break;
    case ProblemKind::kRangeRefused: {
      // A buffer apart from text_, because snprintf() must not read an argument from the memory it
      // writes to.
      char why[96];
      (void)std::snprintf(text_, sizeof text_, "range refused: %s",
                          refusal_text(p, why, sizeof why));
      break;
    }
    case ProblemKind::kLineMissing:
      (void)std::snprintf(text_, sizeof text_,
                          "entry line missing (numfile is %lld); the survey ends here",
                          static_cast<long long>(p.detail));
      break;
    case ProblemKind::kHeader:
      words = header_text(p, text_, sizeof text_);
      break;
  }
  // Measured from the text itself: snprintf() returns the length it would have needed, which is
  // too large when the text was cut.
  size_ = std::min(std::strlen(words), sizeof text_ - 1);
  // A fixed text is copied in with its NUL, so that text() always views the object's own memory.
  // Text formatted in place is already there, and memcpy() must not be given overlapping areas.
  if (words != text_) std::memcpy(text_, words, size_ + 1);
}

void put_problem(TextOut& out, const Problem& problem) {
  put_shown(out, problem.file);
  if (problem.line > 0) out.say(": line %lld", static_cast<long long>(problem.line));
  out.put(": ");
  // The temporary Reason lives until the end of this statement, so the view stays valid for the
  // call. The reason goes through put_shown() as the file does, since it can hold a directory's
  // name.
  put_shown(out, Reason(problem).text());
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
    // The branch for kLastLineCut, and for whatever kind is not tested above: a new kind needs a
    // branch of its own before this one.
    out.say(": line %lld: the last line has no line feed: %s", static_cast<long long>(note.line),
            last_line_text(note));
  }
}

}  // namespace imgrebuild::cover
