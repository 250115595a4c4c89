#include "job/output_writer.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace imgrebuild {

Outcome write_output(const char* path, const std::uint8_t* bytes, std::int64_t outsize) {
  const auto size = static_cast<std::size_t>(outsize);
  // A regular file that already holds `size` bytes (the run before left it, or this run's first
  // write made it) is overwritten in place: emptying it would give its pages back to the system
  // and take new ones for the write, which costs several times the write itself. Anything else
  // is created or emptied. Either way the file ends up holding exactly these bytes.
  std::error_code no_size;
  const bool same_size = std::filesystem::file_size(path, no_size) == size;
  std::FILE* file = same_size ? std::fopen(path, "r+b") : nullptr;
  if (file == nullptr) file = std::fopen(path, "wb");
  if (file == nullptr) return {Failure::kWriteFileOpen};
  // Unbuffered, so that the whole image goes to the system in one write; should that fail to
  // take, the buffered stream still writes every byte.
  (void)std::setvbuf(file, nullptr, _IONBF, 0);
  const bool written = std::fwrite(bytes, 1, size, file) == size;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return {Failure::kWriteFile};
  return {};
}

}  // namespace imgrebuild
