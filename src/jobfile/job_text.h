// The job file as its lines, for a tool that changes it: each line's bytes as they stand and its
// text as every program reads it (the line reader's rule), and the three header values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace imgrebuild::jobfile {

struct JobText {
  std::string bytes;                // the whole file
  std::vector<std::size_t> starts;  // where each line begins in `bytes`; one more: its size
  std::vector<std::string> texts;   // each line's text, as the line reader gives it
  std::optional<std::int32_t> imagesize, numfile, SC_S;  // nothing where a line has no value
  std::string eol = "\n";  // the line end of the numfile line ("\r\n" or "\n")

  std::size_t lines() const { return texts.size(); }
  // The numfile entries that the programs read (0 when numfile is 0 or less).
  std::int64_t entries() const { return numfile && *numfile > 0 ? *numfile : 0; }
};

// Why a file cannot be read, for the system's error `error` of opening or reading it: "is not a
// regular file" (kNotARegularFile), else "cannot be read: " and the system's reason (EIO's for 0).
std::string read_reason(int error);

// Reads the job file `path` into `job`. Returns "" or the reason it cannot be read (the
// system's, or "is not a regular file"). May throw std::bad_alloc.
std::string read_job_text(const char* path, JobText& job);

}  // namespace imgrebuild::jobfile
