// --redump: the dumps of page ranges (as imgcover's request lines give them) cut again from the
// job's own image and added to its file_info.txt, as imgjob adds entries.
#pragma once

#include <filesystem>
#include <vector>

#include "options.h"

namespace dumpgen {

// Cuts the dumps of `opt.redump`'s ranges from `data` into the job in `outdir`, adds them to its
// file_info.txt, prints a line for each and ends the program.
[[noreturn]] void redump(const Options& opt, const std::vector<unsigned char>& data,
                         const std::filesystem::path& outdir);

}  // namespace dumpgen
