// How a look at a directory's files is folded into one number, for a watch that has no word of
// the system's when they change.
#pragma once

#include "base/hash.h"

namespace imgrebuild {

// "." and "..": the times of the directory and of its parent, which change when a file is
// written beside the directory (an output renamed into place) and tell nothing of its files.
inline bool is_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace imgrebuild
