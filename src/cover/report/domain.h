// --domain: a GNU ddrescue mapfile whose finished blocks ('+') are the image bytes that the
// request lines judge and ask for, as ddrescue's -m restricts a rescue to them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cover/report/file_problem.h"
#include "cover/report/requests.h"

namespace imgrebuild::cover {

// Reads the mapfile `path` into `blocks`: its finished blocks, in order, those next to each other
// or overlapping joined. Comment lines ('#') and blank lines are skipped; the first other line is
// the status line (position, status character, an optional pass), each later one a block line
// "POS SIZE STATUS", numbers in decimal or in hex after 0x. Returns no problem or why it cannot be
// used: kNotRegular, kUnreadable, kNoStatusLine or kNoBlockLine (with the line), kNoMapfile.
// May throw std::bad_alloc; call before the start.
FileProblem read_domain(const char* path, std::vector<ByteRange>& blocks);

}  // namespace imgrebuild::cover
