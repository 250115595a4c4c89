// The lock on a job file, on POSIX systems: flock() on a descriptor of its own.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "jobfile/file_lock.h"

namespace imgrebuild {

bool FileLock::lock(const char* path) {
  unlock();
  int fd;
  do {
    fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  int locked;
  do {
    locked = flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    (void)close(fd);
    errno = error;
    return false;
  }
  handle_ = fd;
  return true;
}

void FileLock::unlock() {
  if (handle_ == -1) return;
  // Closing the descriptor gives the lock back.
  (void)close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace imgrebuild
