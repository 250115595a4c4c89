// The job file's header lines: "imagesize", "numfile" and "SC_S" on lines 2, 3 and 4.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace imgrebuild {

// Returns the value of a header line: its second blank-separated token read as a decimal
// number. The first token is a label that is not examined, and tokens after the second are
// ignored. Returns nothing when the line has no second token or that token holds no number.
std::optional<std::int32_t> header_value(std::string_view line);

}  // namespace imgrebuild
