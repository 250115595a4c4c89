/*
 * Words the failures and oddities of a reading and passes them to the problem book, the totals and
 * the reports. A problem of an entry is told at once but mostly kept only when entry_finished()
 * runs, whereas a job file's goes through record_failure(), which also marks its station as not
 * read whole. The entry being read and the scratch note are shared with the reading, so a problem
 * or note built here overwrites the one before.
 */
#include "cover/survey/survey.h"
#include "cover/survey/survey_state.h"
#include "dump/placement.h"

namespace imgrebuild::cover {

// The survey's problems and notes: each counted, kept while there is room and told to every
// report as it is found; the file names they give joined to the job directory as the user gave it.

void Survey::keep_problem(const Problem& problem) {
  State& s = *s_;
  if (problem.stretch >= 0) ++s.stretches[problem.stretch].problem_count;
  s.book.keep(problem);
}

void Survey::add_note(const Note& note) {
  ++totals_.notes;
  s_->book.keep(note);
  sinks_.tell(&SurveySink::note, note);
}

bool Survey::entry_failed(const Outcome& outcome, std::int64_t lines_read) {
  State& s = *s_;
  CurrentEntry& now = s.now;
  Problem& p = now.problem;
  p.entry = now.i;
  p.stretch = now.supplier.stretch;
  set_file(p, now.entry->na);
  ++totals_.problems;
  switch (outcome.failure) {
    // Kept at once, with has_problem left false, so entry_finished() does not keep it a second
    // time.
    case Failure::kEntryRange:
      set_range_refused(p, *now.entry, now.range);
      ++totals_.refused;
      keep_problem(p);
      sinks_.tell(&SurveySink::problem, p);
      return true;
    case Failure::kNotImageData:
      set_not_image_data(p, lines_read, outcome.detail);
      break;
    default:
      set_unreadable(p, outcome.error, outcome.detail);
      break;
  }
  now.has_problem = true;
  sinks_.tell(&SurveySink::problem, p);
  return true;
}

void Survey::set_cut_note(Note& n, std::int32_t entry, const char* name, std::int64_t line,
                          bool held) {
  n = {NoteKind::kLastLineCut, entry, -1, line, 1, SkipReason::kTooFewValues, held, {}};
  cover::set_file(n, s_->scratch.path, job_dir_, name);
}

void Survey::last_line_cut(std::int64_t line, bool held, std::int32_t PN) {
  const CurrentEntry& now = s_->now;
  set_cut_note(s_->scratch.note, now.i, now.entry->na, line, held);
  const PayloadSpan span = payload_span(now.range, PN);
  // A packet number outside the range has no bytes to wait for: with mcomsize 5, PN 5 gives null,
  // and the held line is counted without any bytes.
  retell(s_->scratch.note, PN >= 0 && PN < now.range.mcomsize ? &span : nullptr);
}

void Survey::retell(const Note& note, const PayloadSpan* pending) {
  add_note(note);
  if (!note.pending) return;
  ++totals_.pending.lines;
  if (pending != nullptr) s_->held.hold(*pending);
}

void Survey::lines_past_numfile(std::int64_t first_line, std::int64_t count) {
  Note& n = s_->scratch.note;
  n.kind = NoteKind::kLinesPastNumfile;
  n.pending = false;
  n.entry = -1;
  n.line = first_line;
  n.count = count;
  n.why = SkipReason::kTooFewValues;
  cover::set_file(n, s_->scratch.path, job_dir_, "file_info.txt");
  add_note(n);
}

void Survey::job_failed(const Outcome& outcome) {
  if (s_->refused) {
    s_->refused = false;
    return;
  }
  Problem& p = s_->now.problem;
  set_file(p, "file_info.txt");
  // The problem object is the one entries use and may still carry a stretch, whose problem_count
  // keep_problem() would then raise.
  p.stretch = -1;
  set_job_failure(p, outcome, s_->header);
  record_failure(p);
}

void Survey::record_failure(const Problem& p) {
  // Station 3 sets the bit of value 8, which read_whole(3) tests; station_ must stay below 64 for
  // the shift.
  unread_ |= std::uint64_t{1} << station_;
  ++totals_.problems;
  keep_problem(p);
  s_->book.fail(p);
  sinks_.tell(&SurveySink::problem, p);
}

const Problem& Survey::header_failed(const Outcome& outcome) {
  Problem& p = s_->now.problem;
  p = Problem{};
  set_file(p, "file_info.txt");
  p.stretch = -1;
  set_job_failure(p, outcome, s_->header);
  ++totals_.problems;
  // Bit 0 is the first job's, the only one whose header can fail this way. record_failure() is not
  // used, as it would tell the reports.
  unread_ |= 1u;
  return s_->book.fail(p);
}

const Problem* Survey::failure() const { return s_->book.failure(); }

void Survey::set_file(Problem& problem, const char* name) {
  cover::set_file(problem, s_->scratch.path, job_dir_, name);
}

}  // namespace imgrebuild::cover
