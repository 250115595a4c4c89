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
// bad usage; 3 with --ledger pages given up and nothing else wanted.
// Everything that allocates comes before the start (the paths, the buffers, the survey's
// memory), so that running short of it leaves no file half written: std::bad_alloc ends the
// process through end_short_of_memory().
// `out_is_terminal`: `out` is a terminal, on which --watch draws its live view.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        const std::filesystem::path& cwd, bool out_is_terminal = false);

// Says "imgcover: not enough memory" on standard error and ends the process with the status of
// trouble, taking no memory: imgcover's one exit when memory runs out, the new-handler's (which
// main() sets) and a run's that meets std::bad_alloc.
[[noreturn]] void end_short_of_memory();

}  // namespace imgrebuild::cover
