// One run of the tool: the job file in, "output.bin" and the console transcript out.
#pragma once

#include <filesystem>
#include <istream>
#include <ostream>

namespace imgrebuild {

// Runs the job whose "file_info.txt" lies in `dir`, which is also where "output.bin" is written
// and where relative dump file names are looked up. Prints the transcript to `out`. After a
// complete run waits for one character of `in` (end of input ends the wait) and returns 0; on
// any failure prints its message and returns -1 at once. `out` is flushed before the wait and
// before returning.
int run(std::ostream& out, std::istream& in, const std::filesystem::path& dir);

}  // namespace imgrebuild
