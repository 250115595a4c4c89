// --mapfile=FILE: the image's bytes as a GNU ddrescue mapfile, for the tools that read one.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cover/survey/image_account.h"

namespace imgrebuild::cover {

// The mapfile's status of a byte: '+' received, '-' lacked or in conflict, '?' not covered.
char mapfile_status(ByteState state);

// Writes to `file` the heading comments (`command_line` in the second; its control characters
// become '?'), the status line "finished", and one block line per run of image positions 0 to
// imagesize - 1 of one state of the account (a lacked run and a run in conflict side by side
// are two '-' lines, as the CSV rows part them). Positions and sizes in hexadecimal. With
// `page_letters` (a status for each image page, 0 for none), the bytes of a run that is not
// received take their page's status instead, where it has one, in runs parted at the pages
// where it changes. Returns false when a write fails.
bool write_mapfile(std::FILE* file, const ImageAccount& account, std::int64_t imagesize,
                   const char* command_line, const std::uint8_t* page_letters = nullptr);

}  // namespace imgrebuild::cover
