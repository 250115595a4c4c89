// dumpgen's files: the input read whole, a file written whole, and OUTDIR made ready for a new
// job, never a mix of two jobs' files. A failure ends the program with a message.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "options.h"

namespace dumpgen {

// The bytes of the file `path`, at most kMaxInputBytes of them.
std::vector<unsigned char> read_input(const std::string& path);

// Writes `size` bytes at `data` as the file `path`.
void write_file(const std::filesystem::path& path, const char* data, std::size_t size);

// An earlier job in `outdir` is refused, or removed whole with --replace; `outdir` is created
// when it is not there.
void prepare_outdir(const Options& opt, const std::filesystem::path& outdir);

}  // namespace dumpgen
