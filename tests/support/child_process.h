// The built programs run as processes of their own, in a job directory, on POSIX systems and on
// Windows alike.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// IMGREBUILD_ASAN: the programs are built with AddressSanitizer, which reserves terabytes of
// address space for its shadow memory, so that an address-space limit cannot be tried there.
#if defined(__SANITIZE_ADDRESS__)
#define IMGREBUILD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMGREBUILD_ASAN 1
#endif
#endif

namespace imgrebuild::testing {

// What a process gets as standard input.
enum class Input {
  kClosed,            // no standard input at all
  kEmpty,             // the null device: at its end at once
  kOneCharacterFile,  // a file holding "x"
  kOneCharacterPipe,  // a pipe that gives "x" and then ends
  kOneCharacterOpen,  // a pipe that gives "x" and stays open, with nothing more, until the end
};

struct ProcessResult {
  int exit_status;  // as the system reports it; 124 when killed after 20 seconds
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
};

// Runs `program` with `args` in `dir`, with standard input as `input` says. Its standard output
// and error, and an input file, lie beside `dir` (DIR.out, DIR.err, DIR.in) while it runs, so
// that `dir` holds only what the program writes. Only POSIX systems take `limits`, shell
// commands run first in the process ("ulimit -v 200000"), and `output`, a shell redirection of
// standard output instead of DIR.out (">/dev/full", "| head -n 1 >/dev/null").
ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& dir, Input input,
                          const std::string& limits = "", const std::string& output = "");

// Sets the environment variable `name` to `value` for the programs that run_program() starts
// while it lives; then puts back what was there before.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::string before_;
  bool was_set_ = false;
};

// The files (POSIX descriptors, Windows handles) that this process holds open.
std::size_t open_files();

}  // namespace imgrebuild::testing
