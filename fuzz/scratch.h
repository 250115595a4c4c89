// The scratch directory of a whole-run harness and the files it writes there.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "reference.h"

namespace reference {

// The process's scratch directory, named after `harness` and the process, in /dev/shm where there
// is one: the harnesses write a job there for every input. Removed when the process exits. The
// first call names it.
inline const std::filesystem::path& scratch_dir(const char* harness) {
  namespace fs = std::filesystem;
  static const fs::path dir = [harness] {
    const fs::path root =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    return root / ("imgrebuild-fuzz-" + std::string(harness) + "-" + std::to_string(getpid()));
  }();
  static const bool cleaned_at_exit = [] {
    return std::atexit([] {
             std::error_code ignored;
             fs::remove_all(dir, ignored);
           }) == 0;
  }();
  (void)cleaned_at_exit;
  return dir;
}

// Writes `bytes` to `path`, stopping the fuzzer when they cannot be written.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good());
}

}  // namespace reference
