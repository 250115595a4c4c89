// A stream on a scratch file that holds given bytes, for the tests that read a file through the C
// library. std::tmpfile() does not serve: the Windows C library names its files after a clock,
// so that two test processes starting at once can take the same name, and one of them gets a
// null stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace imgrebuild::testing {

// A stream open for reading and writing on a new file of this process's own in the system's
// temporary directory, holding `bytes`, positioned at its start. The file is gone once the
// stream is closed (on POSIX systems as soon as it is open). A file that cannot be made fails
// the test and ends the process, as a null stream would.
inline std::FILE* stream_holding(const std::string& bytes) {
  // After this process, as the job directories are, and a serial for each stream.
  static const std::string process = std::to_string(std::random_device{}());
  static int serial = 0;
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("imgrebuild-stream-" + process + "-" + std::to_string(++serial));
#ifdef _WIN32
  // "D": the C library removes the file when the stream is closed.
  std::FILE* file = _wfopen(path.c_str(), L"w+bD");
#else
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  if (file != nullptr) std::filesystem::remove(path);  // the open stream keeps the file
#endif
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    ADD_FAILURE() << "cannot make the scratch file " << path;
    std::abort();
  }
  std::rewind(file);
  return file;
}

}  // namespace imgrebuild::testing
