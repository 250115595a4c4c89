/*
 * Fills three fixed arrays from the front and drops what comes once one is full, so the earliest
 * stay. The counters alone say which slots are live: reset() zeroes them and leaves the old values
 * to be overwritten.
 */
#include "cover/survey/problem_book.h"

namespace imgrebuild::cover {
namespace {

constexpr std::int32_t kKeptProblems = 256;  // problems of stretches kept in all
constexpr std::int32_t kLooseProblems = 64;
constexpr std::int32_t kNotes = 64;

}  // namespace

ProblemBook::ProblemBook()
    : kept_(new Problem[kKeptProblems]),
      loose_(new Problem[kLooseProblems]),
      notes_(new Note[kNotes]) {}

ProblemBook::~ProblemBook() = default;

void ProblemBook::keep(const Problem& problem) {
  if (problem.stretch >= 0) {
    if (kept_used_ < kKeptProblems) kept_[kept_used_++] = problem;
  } else if (loose_kept_ < kLooseProblems) {
    loose_[loose_kept_++] = problem;
  }
}

void ProblemBook::keep(const Note& note) {
  if (notes_kept_ < kNotes) notes_[notes_kept_++] = note;
}

const Problem& ProblemBook::fail(const Problem& problem) {
  if (!failed_) {
    failure_ = problem;
    failed_ = true;
  }
  return failure_;
}

std::int32_t ProblemBook::of_stretch(std::int32_t slot, const Problem** out,
                                     std::int32_t room) const {
  std::int32_t n = 0;
  for (std::int32_t q = 0; q < kept_used_ && n < room; ++q) {
    // The pointers lead into kept_ itself: after a reset(), the next keep() puts another problem
    // behind them.
    if (kept_[q].stretch == slot) out[n++] = &kept_[q];
  }
  return n;
}

void ProblemBook::reset() {
  kept_used_ = 0;
  loose_kept_ = 0;
  notes_kept_ = 0;
  // failure_ keeps its old value, which failure() then hides.
  failed_ = false;
}

}  // namespace imgrebuild::cover
