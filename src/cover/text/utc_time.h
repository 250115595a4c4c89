// A time as the outputs write it: UTC, to the millisecond, as ISO 8601 has it.
#pragma once

namespace imgrebuild::cover {

// "2024-05-01T12:03:04.250Z" for `time` (seconds since 1970 UTC) in `out` (room for 32); a time
// before 1970 or after the year 9999 is written as its nearer end. Allocates nothing.
void format_utc(double time, char* out);

}  // namespace imgrebuild::cover
