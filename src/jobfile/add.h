// Adding entries to a job: the dump files' names as entry lines right after the last entry that
// numfile reads, numfile raised by their number, the job file replaced at once.
#pragma once

#include <string>
#include <vector>

namespace imgrebuild::jobfile {

enum class AddStatus {
  kAdded,    // every name is an entry now
  kRefused,  // a name or the job file stands in the way: nothing was written
  kFailed,   // the job file cannot be read, or the new one not written: the old one stands
};

struct AddOutcome {
  AddStatus status = AddStatus::kAdded;
  // What went wrong, one "FILE: reason" each; FILE is the job file or a dump file, joined to the
  // job directory as the programs join them.
  std::vector<std::string> messages;
};

// Adds an entry for each of `names` (entry lines: relative to `dir`, or absolute) to the job
// file `dir`/file_info.txt, in the order given. A name is refused when its line would not read
// back as it stands (a line feed in it, a carriage return at its end, more than 1998
// characters), when its range would be refused (a number missing, a range that does not fit
// the job), when its dump file is not a regular file that can be read, or when one of the
// numfile entries, or another of `names`, names the same file. The job file is refused when its
// header has no numfile or SC_S, or it holds fewer entry lines than numfile says. Every other
// byte of the job file stays as it was; new lines end as the numfile line does.
//
// The new job file is written beside the old one, forced to the disk and renamed onto it, under
// a lock on `dir`/file_info.txt.lock (created when absent, then left in place) that other adds
// wait for, so that two at once both land. Whatever fails, the job file holds either its old
// bytes or all the new ones. May throw std::bad_alloc, before the rename only.
AddOutcome add_entries(const std::string& dir, const std::vector<std::string>& names);

}  // namespace imgrebuild::jobfile
