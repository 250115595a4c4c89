// imgcover's flags: one table, from which the command line is read and --help's text is made.
#pragma once

#include <string>

#include "cover/app/plan.h"
#include "cover/files/output_kind.h"

namespace imgrebuild::cover {

// Reads argv[1] to argv[argc - 1] into `plan`: options as --name=value or --name value (a bare
// --requests takes no value; give it as --requests=N), "--" ending them, every other argument a
// JOBDIR, at most kMaxStations of them. Returns an empty string, or what is wrong with an
// option; the options taken together are make_plan()'s to check.
std::string read_flags(int argc, const char* const* argv, Plan& plan);

// The option that asks for an output of `kind` ("--png").
const char* option_of(OutputKind kind);

// The text of --help, made from the table.
std::string usage_text();

}  // namespace imgrebuild::cover
