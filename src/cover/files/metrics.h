// --metrics=FILE: a survey's totals in the Prometheus text format, as a textfile collector reads
// it: one series per figure, each with its HELP and TYPE lines and the label job_dir (the job
// directory as given, "." for the current one); with several stations also one series per
// station of each station's figure, labelled station (its JOBDIR as given).
#pragma once

#include <cstdio>

#include "cover/files/watch_view.h"

namespace imgrebuild::cover {

// Writes the metrics of `view` to `file`; false when a write fails. After a survey that did not
// read its jobs whole, the figures are those of the last survey that did (when one did), with
// imgcover_survey_failed 1. A byte of a label that is not part of valid UTF-8 is written as '?'.
bool write_metrics(std::FILE* file, const View& view, const char* job_dir);

}  // namespace imgrebuild::cover
