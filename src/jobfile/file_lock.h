// The lock that keeps two runs of imgjob from changing one job file at once.
#pragma once

#include <cstdint>

namespace imgrebuild {

// An exclusive lock on the file `path`, created (empty) when it is not there and left in place
// afterwards: flock() on POSIX systems, LockFileEx() on Windows. lock() waits until no other
// process holds it; false with errno set when the file cannot be opened or locked. The lock
// goes with the object, and with the process when it ends.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { unlock(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool lock(const char* path);
  void unlock();

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace imgrebuild
