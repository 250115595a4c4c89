/*
 * Reduces a survey's totals to a RunResult and that to the process's exit status.
 */
#include "cover/report/exit_status.h"

namespace imgrebuild::cover {
namespace {
constexpr int kStatusFinished = 0;
constexpr int kStatusLacked = 1;
constexpr int kStatusProblem = 2;
constexpr int kStatusGivenUp = 3;
}  // namespace

RunResult result_of(const Totals& totals, bool trouble) {
  return {trouble || totals.problems > 0, !totals.finished(), false};
}

int exit_status(const RunResult& result) {
  // Trouble outranks lacked bytes: a run with both returns 2, and giving up shows only when
  // neither holds.
  if (result.trouble) return kStatusProblem;
  if (result.wanted) return kStatusLacked;
  return result.given_up ? kStatusGivenUp : kStatusFinished;
}

}  // namespace imgrebuild::cover
