// What can go wrong with a file imgcover writes, or with a file of the request lines it reads, as
// values: the outputs' guard and their replacement (files/output_file.h), the ledger and the
// domain return them, report/message.h words them.
#pragma once

#include <cstdint>

namespace imgrebuild::cover {

enum class OutputFault {
  kNone,
  kIsJobFile,     // it is the job's `other` ("file_info.txt" or "output.bin")
  kSameAsOutput,  // it is the same file as an earlier output: option `other`, name `other_name`
  kIsDumpFile,    // it is the job's dump file `other`, as the job file names it
  kInUnreadDir,   // it lies in the job directory `other`, whose job file was not read whole
  kNotWritten,    // it cannot be written: `error` is why (an errno value)
  kFifoUnread,    // it is a FIFO that no process reads
  kDirNotSynced,  // it was written, but its directory cannot be synced: `error`
  kNotSynced,     // it cannot be synced: `error`
};

// The names point into the outputs' guard, which outlives the value.
struct [[nodiscard]] OutputProblem {
  OutputFault fault = OutputFault::kNone;
  const char* name = "";  // the output, as the user gave it
  const char* other = "";
  const char* other_name = "";
  int error = 0;

  bool failed() const { return fault != OutputFault::kNone; }
};

// Several outputs' problems at once, in the order of the outputs.
struct OutputProblems {
  const OutputProblem* first = nullptr;
  int count = 0;

  bool any() const { return count > 0; }
  const OutputProblem* begin() const { return first; }
  const OutputProblem* end() const { return first + count; }
};

// What can go wrong with the ledger (--ledger) or the domain (--domain), which the caller names.
enum class FileFault {
  kNone,
  kNotRegular,    // it is not a regular file
  kUnreadable,    // it cannot be read: `error` is why (an errno value)
  kUnwritable,    // it cannot be appended to: `error`
  kNoStatusLine,  // a mapfile's line `line` is no status line
  kNoBlockLine,   // a mapfile's line `line` is no block line
  kNoMapfile,     // it holds no status line: it is no mapfile
};

struct [[nodiscard]] FileProblem {
  FileFault fault = FileFault::kNone;
  int error = 0;
  std::int64_t line = 0;

  bool failed() const { return fault != FileFault::kNone; }
};

}  // namespace imgrebuild::cover
