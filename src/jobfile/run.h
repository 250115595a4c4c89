// One run of imgjob: the command line in, the findings, the messages and the exit status out.
#pragma once

#include <ostream>
#include <string>

namespace imgrebuild::jobfile {

// Runs imgjob with the command line argv[0] to argv[argc - 1]: `imgjob add DUMP...` or
// `imgjob check`, on the job in the current directory or --dir's. What check finds goes to
// `out`, every message to `err` as "imgjob: FILE: reason". Relative paths are taken from `cwd`
// ("" the process's current directory). Returns the exit status: 0 done (added; checked without
// a problem), 1 a problem (a name or the job file refused, nothing written; check found one),
// 2 bad usage, or a file that cannot be read or written.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        const std::string& cwd);

// The text of --help.
extern const char kUsage[];

}  // namespace imgrebuild::jobfile
