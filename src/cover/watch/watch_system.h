// What imgcover --watch asks of the system: the terminal on standard output, a lower priority
// and a wait for changes in a few directories. One header, a POSIX file and a Windows file.
#pragma once

#include <cstdint>

namespace imgrebuild {

// True when standard output is a terminal.
bool stdout_is_terminal();

// The columns and rows of the terminal on standard output; false when it is none or they cannot
// be had. On Windows it also turns on the console's handling of escape sequences.
bool terminal_size(int& columns, int& rows);

// Lowers the process to the lowest scheduling priority (nice 19 on POSIX systems, the idle
// priority class on Windows). Failing to is no error.
void lower_priority();

// Waits for changes in a few directories at once: inotify on Linux (one watch each), elsewhere a
// look at the names, sizes and times of their files at every wait. SIGINT, SIGTERM and SIGHUP
// (Ctrl+C and Ctrl+Break on Windows) end every wait at once; stop_requested() then says so. All its
// memory is taken at construction.
class DirectoryWatch {
 public:
  enum class Wake { kChanged, kTimeout, kStopped };
  // Directories one watch follows; those past it are not watched.
  static constexpr int kMaxDirs = 64;
  // A name in directory `dir` (its number, 0 on) whose changes do not count (the program's own
  // outputs).
  using Ignore = bool (*)(int dir, const char* name, const void* context);

  // Watches `dirs[0]` to `dirs[count - 1]` ("" the current directory).
  DirectoryWatch(const char* const* dirs, int count, Ignore ignore, const void* context);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Returns kChanged as soon as a file of one of the directories changed since the last call (or
  // since construction), kStopped when a stop was requested, else kTimeout after `timeout_ms`
  // milliseconds (< 0: no timeout).
  Wake wait(std::int64_t timeout_ms);

  // True once SIGINT, SIGTERM or SIGHUP came.
  static bool stop_requested();

 private:
  struct State;
  State* s_;
};

}  // namespace imgrebuild
