// --metrics=FILE: a survey's totals in the Prometheus text format, as a textfile collector reads
// it: one gauge per figure, each with its HELP and TYPE lines and the label job_dir (the job
// directory as given, "." for the current one).
#pragma once

#include <cstdio>

#include "cover/watch_view.h"

namespace imgrebuild::cover {

// Writes the metrics of `view` to `file`; false when a write fails. A byte of `job_dir` that is
// not part of valid UTF-8 is written as '?'.
bool write_metrics(std::FILE* file, const View& view, const char* job_dir);

// The length of the valid UTF-8 sequence at `s` (at most `n` bytes on), 0 when it is none.
int utf8_sequence(const unsigned char* s, std::size_t n);

}  // namespace imgrebuild::cover
