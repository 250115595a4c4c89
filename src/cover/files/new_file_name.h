// The name of the new file that an output is written to before it is renamed into place: made
// by one run, and known again by every run, which leaves alone (or, once its run is gone,
// removes) what another wrote.
#pragma once

#include <cstddef>

namespace imgrebuild::cover {

// Room for a new file's name and its NUL.
inline constexpr std::size_t kNewFileNameRoom = 48;

// Writes into `name` the new file's name of the process `pid` at its try `attempt` (from 0):
// ".imgcover-PID-N.tmp". Allocates nothing.
void make_new_file_name(char (&name)[kNewFileNameRoom], unsigned long pid, int attempt);

// True when `name` is one that make_new_file_name() gives: ".imgcover-PID-N.tmp", PID and N
// decimal numbers of at most 19 digits; `pid` is then set to PID. Allocates nothing.
bool is_new_file_name(const char* name, unsigned long& pid);

}  // namespace imgrebuild::cover
