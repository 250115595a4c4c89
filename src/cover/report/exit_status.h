// imgcover's exit status, decided here alone from what a run comes to.
#pragma once

#include "cover/survey/stretch.h"

namespace imgrebuild::cover {

// What a run comes to.
struct RunResult {
  // The run could not do what was asked: bad usage, a refusal before reading, a job that cannot
  // be surveyed, a problem in the survey's account, standard output or an output not written.
  bool trouble = false;
  // Bytes are still wanted of what the run judges: the image's lacked, not covered or in
  // conflict; with --domain the domain's; with --ledger the pages not given up (in flight too).
  bool wanted = false;
  bool given_up = false;  // with --ledger: pages given up
};

// A run that could not do what was asked.
inline constexpr RunResult kTrouble{true, false, false};

// What a survey's account comes to, with `trouble` besides its own problems: bytes are wanted
// while it is not finished.
RunResult result_of(const Totals& totals, bool trouble);

// 2 on trouble, else 1 while bytes are wanted, else 3 when pages are given up, else 0.
int exit_status(const RunResult& result);

}  // namespace imgrebuild::cover
