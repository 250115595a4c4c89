// --image=FILE: the image itself, as the account of its bytes has it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cover/survey/image_account.h"

namespace imgrebuild::cover {

// Writes positions 0 to imagesize - 1 to `file`: the value placed where a packet placed it (the
// agreed value, the majority's where the copies settled the byte, the last copy in job order
// where a conflict stands), 0xFF where nothing was placed. Returns false when a write fails.
// Allocates nothing.
bool write_image(std::FILE* file, const ImageAccount& account, std::int64_t imagesize);

}  // namespace imgrebuild::cover
