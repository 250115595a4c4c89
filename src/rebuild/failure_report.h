// imgrebuild's wording of a failure: the one place that prints it, and the status it ends with.
#pragma once

#include "base/console.h"
#include "base/failure.h"

namespace imgrebuild {

// The exit status of every failed run: -1, which the shell sees as 255.
inline constexpr int kFailureStatus = -1;

// Prints the message of a failure.
void report(Console& console, const Outcome& outcome);

}  // namespace imgrebuild
