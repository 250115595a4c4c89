// imgjob check: what imgrebuild and imgcover would refuse or skip in a job, found by the reading
// that both programs share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imgrebuild::jobfile {

struct CheckReport {
  bool readable = true;            // false: the job file itself cannot be read (`lines` says why)
  std::int64_t problems = 0;       // lines of `lines` that are problems, not notes
  std::int64_t entries = 0;        // entries read
  std::vector<std::string> lines;  // each finding, in the order of the job file, without "\n"
};

// Reads the job in `dir` (its job file and every dump file of its numfile entries) as a run
// does and reports, each as "FILE: line N: reason" (FILE joined to `dir`):
// - problems: a header line without a value, an imagesize out of range, an entry line missing,
//   a range refused, a dump file that cannot be read or is not a regular file, a dump line that
//   is not image data (imgrebuild stops there), two entries that name one file, lines past
//   numfile that no entry reads;
// - notes ("note: " before them), which a run gets past: dump lines skipped as not whole
//   packets.
// May throw std::bad_alloc.
CheckReport check_job(const std::string& dir);

}  // namespace imgrebuild::jobfile
