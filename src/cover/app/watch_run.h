// imgcover --watch: the run's surveys, made again by the watch of the job directories.
#pragma once

#include <filesystem>

#include "cover/app/places.h"
#include "cover/app/plan.h"
#include "cover/app/run_parts.h"
#include "cover/report/exit_status.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// Watches the job directories and surveys them with `run` (emptied before each survey, so that
// nothing is taken anew) until the watch ends; every output is synced at the end. Returns what
// the run comes to. The watch is taken before the jobs are first read (may throw std::bad_alloc).
RunResult watch_jobs(RunParts& run, Places& places, const Plan& plan,
                     const std::filesystem::path& cwd, bool out_is_terminal, TextOut& report,
                     TextOut& err);

}  // namespace imgrebuild::cover
