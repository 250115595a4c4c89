#include "job/output_writer.h"

#include <cstdio>

namespace imgrebuild {

Failure write_output(const char* path, const std::uint8_t* bytes, std::int64_t outsize) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return Failure::kWriteFileOpen;
  const auto size = static_cast<std::size_t>(outsize);
  // Unbuffered, so that the whole image goes to the system in one write.
  std::setvbuf(file, nullptr, _IONBF, 0);
  const bool written = std::fwrite(bytes, 1, size, file) == size;
  const bool closed = std::fclose(file) == 0;
  return written && closed ? Failure::kNone : Failure::kWriteFile;
}

}  // namespace imgrebuild
