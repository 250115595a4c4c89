// imgrebuild's command line: a run of the job, or a text that answers --help or --version.
#pragma once

#include <optional>
#include <ostream>

namespace imgrebuild {

// Looks for an argument that is exactly "--help", "-h" or "--version"; every other argument is
// ignored. On finding one (the first of them counts), prints the usage or the version to `out`,
// each line ending in "\r\n", and returns 0, or -1 when `out` cannot take it (a status like a
// run's): the job is then not touched. Returns nothing when the job is to be run. Opens no file.
std::optional<int> answer_command_line(int argc, const char* const* argv, std::ostream& out);

}  // namespace imgrebuild
