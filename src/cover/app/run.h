// One run of imgcover: the command line in, the report, the messages and the exit status out.
#pragma once

#include <filesystem>
#include <ostream>

namespace imgrebuild::cover {

// Runs imgcover with the command line argv[0] to argv[argc - 1]: the report (or the request
// lines, --help, --version) goes to `out`, every message to `err`, each as
// "imgcover: FILE: reason". Relative paths (JOBDIR, --png, --mapfile) are taken from `cwd`, or
// from the process's current directory when `cwd` is empty. Returns the exit status: 0 nothing
// lacked, nothing in conflict and no problem; 1 packets lacked or in conflict; 2 a problem or
// bad usage.
// `out_is_terminal`: `out` is a terminal, on which --watch draws its live view.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        const std::filesystem::path& cwd, bool out_is_terminal = false);

}  // namespace imgrebuild::cover
