// The words of every problem and note of the survey, which every report, page and message uses:
// their names in the formats, their reasons, and their lines.
#pragma once

#include <cstddef>
#include <string_view>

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

}  // namespace imgrebuild::cover
