// --mapfile=FILE: output.bin's bytes as a GNU ddrescue mapfile, for the tools that read one.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cover/image_coverage.h"

namespace imgrebuild::cover {

// Writes to `file` the heading comments (`command_line` in the second; its control characters
// become '?'), the status line "finished", and one block line per run of positions 0 to
// outsize - 1 of one state: '+' placed by a packet, '-' in a surveyed entry's packets but not
// placed, '?' covered by no surveyed entry. Positions and sizes in hexadecimal. Returns false
// when a write fails.
bool write_mapfile(std::FILE* file, const ImageCoverage& coverage, std::int64_t outsize,
                   const char* command_line);

}  // namespace imgrebuild::cover
