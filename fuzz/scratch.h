// The scratch directory of a whole-run harness, the parts its input is cut into and the files it
// writes there.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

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

// The input of a whole-run harness cut at every byte 0x1E: part 0 is file_info.txt, with every
// '/' in it turned into '.' so that no name it gives leaves the scratch directory; the parts
// after it are the dump files. There is always a part 0, empty for an empty input.
inline std::vector<std::string> split_input(const std::uint8_t* bytes, std::size_t size) {
  constexpr std::uint8_t kSeparator = 0x1E;
  std::vector<std::string> parts(1);
  for (std::size_t k = 0; k < size; ++k) {
    if (bytes[k] == kSeparator) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(bytes[k]);
    }
  }
  for (char& c : parts[0]) c = c == '/' ? '.' : c;
  return parts;
}

// Writes `bytes` to `path`, stopping the fuzzer when they cannot be written.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good());
}

}  // namespace reference
