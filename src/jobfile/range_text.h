// How imgjob words an entry whose range a run refuses.
#pragma once

#include <cstdint>
#include <string>

#include "entry/entry.h"

namespace imgrebuild::jobfile {

// "" when the entry's range can be run under `SC_S`, else "range refused: " and why, in the
// order in which a run looks: a number missing, then range_fits()'s reason.
std::string range_refusal(const Entry& entry, std::int32_t SC_S);

}  // namespace imgrebuild::jobfile
