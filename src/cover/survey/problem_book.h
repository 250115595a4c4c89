// The problems and notes a survey keeps for its reports' end: the first of each sort while
// there is room (every one is told to the reports as it is found and counted in the totals),
// and the first failure to read a job file whole.
#pragma once

#include <cstdint>
#include <memory>

#include "cover/survey/problem.h"
#include "cover/survey/verdict.h"

namespace imgrebuild::cover {

class ProblemBook {
 public:
  // Takes all its memory here (may throw std::bad_alloc); nothing later allocates.
  ProblemBook();
  ~ProblemBook();
  ProblemBook(const ProblemBook&) = delete;
  ProblemBook& operator=(const ProblemBook&) = delete;

  // Keeps `problem`, with those of its stretch or, of none, with the loose ones.
  void keep(const Problem& problem);
  void keep(const Note& note);
  // A job file not read whole: the first such problem stands as the failure; returns it.
  const Problem& fail(const Problem& problem);

  // Why a job file was not read whole (the first such problem), or null.
  const Problem* failure() const { return failed_ ? &failure_ : nullptr; }
  // The first problems kept of stretch `slot`, at most `room`, into `out`; returns how many.
  std::int32_t of_stretch(std::int32_t slot, const Problem** out, std::int32_t room) const;
  // The first problems that belong to no stretch, and the first notes.
  Span<Problem> loose() const { return {loose_.get(), loose_kept_}; }
  Span<Note> notes() const { return {notes_.get(), notes_kept_}; }

  // Forgets all it kept; forget_notes() the notes alone.
  void reset();
  void forget_notes() { notes_kept_ = 0; }

 private:
  std::unique_ptr<Problem[]> kept_;  // problems of stretches
  std::int32_t kept_used_ = 0;
  std::unique_ptr<Problem[]> loose_;
  std::int32_t loose_kept_ = 0;
  std::unique_ptr<Note[]> notes_;
  std::int32_t notes_kept_ = 0;
  Problem failure_{};
  bool failed_ = false;  // `failure_` holds one
};

}  // namespace imgrebuild::cover
