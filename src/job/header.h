// The job file's header lines: "imagesize", "numfile" and "SC_S" on lines 2, 3 and 4; the entry
// lines follow them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace imgrebuild {

// The job file's header values.
struct Header {
  std::int32_t imagesize = 0;
  std::int32_t numfile = 0;
  std::int32_t SC_S = 0;
};

// Where they stand in the job file, counting its lines from 1: line 1 is not read.
inline constexpr int kImagesizeLine = 2;
inline constexpr int kNumfileLine = 3;
inline constexpr int kSC_SLine = 4;
// Entry i (from 0) is read from line kFirstEntryLine + i.
inline constexpr std::int64_t kFirstEntryLine = kSC_SLine + 1;

// Returns the value of a header line: its second blank-separated token read as a decimal
// number. The first token is a label that is not examined, and tokens after the second are
// ignored. Returns nothing when the line has no second token or that token holds no number.
std::optional<std::int32_t> header_value(std::string_view line);

}  // namespace imgrebuild
