// What imgcover finds wrong with a job without stopping its survey, as values:
// report/problem_words.h words them for every format, report/message.h says them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "entry/entry.h"
#include "job/job_reader.h"

namespace imgrebuild::cover {

enum class ProblemKind {
  kUnreadable,    // a dump file (or the job file, after its header) cannot be opened or read
  kNotImageData,  // a dump line whose ID is not image data; the rest of the file is not read
  kRangeRefused,  // the entry line lacks a range number or its range does not fit
  kLineMissing,   // the job file ends before an entry line; the survey ends there
  kHeader,        // the job file's header cannot be read: the one failure that ends the run
};

// Why, finer than the kind, where the kind has several causes.
enum class ProblemCause {
  kNone,
  // kRangeRefused: what the entry's range lacks.
  kNumberMissing,       // a range number is missing
  kEndsBeforeItBegins,  // it ends before it begins
  kTooManyPages,        // `detail` pages, more than kMaxPages
  kBeforeSC_S,          // it begins before sector SC_S
  kPastTheImage,        // it ends past the largest image
  kDoesNotFit,          // any other misfit
  // kHeader: what is wrong with the header.
  kNoValue,              // header line `line` holds no value
  kImagesizeOutOfRange,  // imagesize `detail` is out of range
  kImagesizeDiffers,     // imagesize `detail` is not the first JOBDIR's `first`
  kSC_SDiffers,          // SC_S `detail` is not the first JOBDIR's `first`
};

// A problem of one entry (`entry` >= 0) or of the job file (`entry` -1).
struct Problem {
  ProblemKind kind;
  ProblemCause cause;
  std::int32_t entry;
  std::int32_t stretch;  // the stretch of `entry`, -1 for none
  std::int64_t line;     // the line of `file` it is about, 0 for the whole file
  // kUnreadable: an errno value, kNotARegularFile, kOutsideJobDir or kLargerThanItsPackets; 0
  // when unknown.
  int error;
  // kUnreadable with kLargerThanItsPackets: the largest size allowed; kNotImageData: the ID;
  // kRangeRefused with kTooManyPages: the pages; kLineMissing: numfile; kHeader: the value
  // refused or differing.
  std::int64_t detail;
  // kImagesizeDiffers, kSC_SDiffers: the first JOBDIR's value and that JOBDIR as the user gave
  // it (a name that lives as long as the run's options).
  std::int64_t first;
  const char* first_dir;
  char file[4096];  // as the user names it: the job directory as given, joined with the name
};

// What does not change the verdict but is worth saying: dump lines skipped as not whole packets
// or as packet lines whose number composes negative (per dump file), lines of the job file
// past its `numfile` entries, a dump file that an entry names again (its copies count once),
// and a dump file's last line without its line feed (which may have been cut while it was
// written).
enum class NoteKind { kLinesSkipped, kLinesPastNumfile, kNamedAgain, kLastLineCut };

struct Note {
  NoteKind kind;
  std::int32_t entry;         // the entry whose dump file it is about; -1 for the job file
  std::int32_t earlier = -1;  // kNamedAgain: the entry that named the file first
  std::int64_t line;          // the first line it is about
  std::int64_t count;         // how many lines
  SkipReason why;             // kLinesSkipped: why the first of them was skipped
  bool pending = false;       // kLastLineCut: held back under --watch, its bytes pending
  char file[4096];            // as for a problem
};

// Sets `problem.file` to `name` joined to `dir` (the job directory as the user gave it, or empty)
// as join_path() joins them, which keeps a name that names a file by itself as it stands; a path
// longer than the field is cut. The path is built in `path`, which allocates nothing when it has
// the room.
void set_file(Problem& problem, std::string& path, std::string_view dir, const char* name);
void set_file(Note& note, std::string& path, std::string_view dir, const char* name);

// The errors, besides the system's and kNotARegularFile, of a file that --confine keeps from
// being read (Confinement::check()).
inline constexpr int kOutsideJobDir = -2;
inline constexpr int kLargerThanItsPackets = -3;  // with the largest size allowed

// `error` as Problem::error holds it, `detail` the size allowed for kLargerThanItsPackets.
void set_unreadable(Problem& problem, int error, std::int64_t detail = 0);
void set_not_image_data(Problem& problem, std::int64_t line, std::int64_t id);
void set_range_refused(Problem& problem, const Entry& entry, const Range& range);
// A failure of the job file itself, as the shared reading ends with it: after the header
// (kReadFileOpen, kLineMissing) or in it (kReadFileOpen, kHeaderNoValue, kImagesizeRange; then
// `problem.kind` is kHeader), its system error the one the outcome carries.
void set_job_failure(Problem& problem, const Outcome& outcome, const Header& header);
// With several JOBDIRs, a later one's header whose imagesize (or, that agreeing, SC_S) is not
// the first JOBDIR's (`first_dir`, which must outlive the problem). Returns false, leaving
// `problem` as it was, when both agree.
bool set_header_mismatch(Problem& problem, const Header& header, const Header& first,
                         const char* first_dir);

}  // namespace imgrebuild::cover
