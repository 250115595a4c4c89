// One run of the tool: the job file in, "output.bin" and the console transcript out.
#pragma once

#include <filesystem>
#include <istream>
#include <ostream>

namespace imgrebuild {

// Runs the job whose "file_info.txt" lies in `dir`, which is also where "output.bin" is written
// and where relative dump file names are looked up. Prints the transcript to `out`. After a
// complete run waits for one character of `in` (end of input ends the wait, an interrupted
// read is tried again) and returns 0; on any failure prints its message and returns -1 at once.
// When a write or a flush of `out` fails or falls short, the run goes on without printing,
// writes "output.bin" all the same and returns -1 without the wait. `out` is flushed after the
// first line, before the wait and before returning. Allocates nothing after its start, where it
// takes all its memory or ends with "not enough memory.".
int run(std::ostream& out, std::istream& in, const std::filesystem::path& dir);

}  // namespace imgrebuild
