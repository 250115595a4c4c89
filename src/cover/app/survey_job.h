// One survey of the jobs: read, reported (no report under --watch), judged, and the outputs and
// the ledger written.
#pragma once

#include "cover/app/places.h"
#include "cover/app/plan.h"
#include "cover/app/run_parts.h"
#include "cover/report/exit_status.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// Surveys the jobs once with `run` (empty: a watch resets it before each survey) and writes
// what is asked for; returns what the survey comes to. With `read_on`, the survey has read on
// from the last one instead (ReadOn::read_on()).
RunResult survey_job(RunParts& run, Places& places, const Plan& plan, TextOut& report, TextOut& err,
                     bool read_on = false);

}  // namespace imgrebuild::cover
