#include "rebuild/output_writer.h"

#include <cerrno>
#include <cstdio>

#include "base/platform.h"

namespace imgrebuild {
namespace {

// Unbuffered, so that the whole image goes to the system in one write and no buffer is
// allocated; should that fail to take, the buffered stream still writes every byte. Must come
// before anything else is done with `file`.
void unbuffered(std::FILE* file) { (void)std::setvbuf(file, nullptr, _IONBF, 0); }

// True when `file`, just opened, holds `size` bytes; leaves it at its start.
bool holds(std::FILE* file, std::int64_t size) {
  return std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) == size &&
         std::fseek(file, 0, SEEK_SET) == 0;
}

// Writes `size` bytes to `file`, going on where a signal interrupted the write. On a failure
// sets `error` to the system's error of the write that failed (0 when it left none).
bool write_all(std::FILE* file, const std::uint8_t* bytes, std::size_t size, int& error) {
  std::size_t done = 0;
  for (;;) {
    errno = 0;
    done += std::fwrite(bytes + done, 1, size - done, file);
    if (done == size) return true;
    error = errno;
    if (!std::ferror(file) || error != EINTR) return false;
    std::clearerr(file);
  }
}

// The write itself, with the ending signals held back.
Outcome write_file(const char* path, const std::uint8_t* bytes, std::int64_t outsize) {
  // A file that already holds `outsize` bytes (the run before left it, or this run's first
  // write made it) is overwritten in place: emptying it would give its pages back to the system
  // and take new ones for the write, which costs several times the write itself. Anything else
  // is created or emptied. Either way the file ends up holding exactly these bytes. The size is
  // taken from the open stream, which allocates nothing. Only a regular file is opened, or
  // created where there is none.
  int error = 0;
  std::FILE* file = open_output(path, OutputOpening::kExisting, error);
  if (file != nullptr) {
    unbuffered(file);
    if (!holds(file, outsize)) {
      (void)std::fclose(file);  // nothing was written to it
      file = nullptr;
    }
  }
  bool created = false;
  if (file == nullptr) {
    file = open_output(path, OutputOpening::kEmptied, error, &created);
    if (file == nullptr) return {Failure::kWriteFileOpen, 0, error};
    unbuffered(file);
  }
  int write_error = 0;
  const bool written = write_all(file, bytes, static_cast<std::size_t>(outsize), write_error);
  errno = 0;
  const bool closed = std::fclose(file) == 0;
  const int close_error = errno;
  // A file that this write created and could not fill is taken away again: where there was no
  // output.bin, a failed run leaves none rather than an empty or a short one.
  if ((!written || !closed) && created) (void)std::remove(path);
  if (!written) return {Failure::kWriteFile, 0, write_error};
  if (!closed) return {Failure::kWriteFile, 0, close_error};
  return {};
}

}  // namespace

Outcome write_output(const char* path, const std::uint8_t* bytes, std::int64_t outsize) {
  // A signal that asks the tool to end waits until the file holds all its bytes, or until the
  // write has failed: an interrupted write would leave it torn, part old bytes, part new ones.
  hold_ending_signals();
  const Outcome outcome = write_file(path, bytes, outsize);
  let_ending_signals_act();
  return outcome;
}

}  // namespace imgrebuild
