// What imgcover finds wrong with a job without stopping its survey, and how it says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cover/text/text_out.h"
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

// A problem of one entry (`entry` >= 0) or of the job file (`entry` -1).
struct Problem {
  ProblemKind kind;
  std::int32_t entry;
  std::int32_t stretch;  // the stretch of `entry`, -1 for none
  std::int64_t line;     // the line of `file` it is about, 0 for the whole file
  char file[4096];       // as the user names it: the job directory as given, joined with the name
  int name_at;           // where the name from the job file begins in `file`
  char reason[160];      // the reason, without file or line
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
  int name_at;
};

// The note's name in the formats: "lines_skipped", "lines_past_numfile", "named_again",
// "last_line_cut".
const char* note_kind_name(NoteKind kind);
// Why a line is skipped, in words: "too few values", "a value that is no hex number",
// "values parted by another separator than blanks", "a packet number that composes negative".
const char* skip_reason_text(SkipReason why);
// Writes "FILE: N lines skipped as not whole packets, the first line L: reason",
// "FILE: N lines past numfile, the first line L: no entry reads them", "FILE: named by entries
// E1 and E2, its copies counted once" or "FILE: line L: the last line has no line feed: ...",
// no line feed.
void put_note(TextOut& out, const Note& note);
// A last line without its line feed: what was done with it, in words.
const char* last_line_text(const Note& note);

// The problem's name in the formats: "unreadable", "not_image_data", "range_refused",
// "line_missing", "header".
const char* kind_name(ProblemKind kind);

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

// The reasons, in one place. `error` is an errno value, kNotARegularFile, kOutsideJobDir or
// kLargerThanItsPackets (`detail` the size allowed), 0 when unknown.
void set_unreadable(Problem& problem, int error, std::int64_t detail = 0);
void set_not_image_data(Problem& problem, std::int64_t line, std::int64_t id);
void set_range_refused(Problem& problem, const Entry& entry, const Range& range);
// A failure of the job file itself, as the shared reading ends with it: after the header
// (kReadFileOpen, kLineMissing) or in it (kReadFileOpen, kHeaderNoValue, kImagesizeRange; then
// `problem.kind` is kHeader), its system error the one the outcome carries.
void set_job_failure(Problem& problem, const Outcome& outcome, const Header& header);
// With several JOBDIRs, a later one's header whose imagesize (or, that agreeing, SC_S) is not
// the first JOBDIR's: "imagesize 3000 differs from imagesize 2000 of the first JOBDIR 'a'".
// Returns false, leaving `problem` as it was, when both agree.
bool set_header_mismatch(Problem& problem, const Header& header, const Header& first,
                         const char* first_dir);

// Writes "FILE: line N: reason" ("FILE: reason" without a line), no line feed.
void put_problem(TextOut& out, const Problem& problem);

}  // namespace imgrebuild::cover
