// The lock on a job file, on Windows: LockFileEx() on a handle of its own.

#include <cerrno>

#include "base/windows_api.h"
#include "jobfile/file_lock.h"

namespace imgrebuild {

bool FileLock::lock(const char* path) {
  unlock();
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
  }
  OVERLAPPED whole{};
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) == 0) {
    (void)CloseHandle(h);
    errno = EIO;
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

void FileLock::unlock() {
  if (handle_ == -1) return;
  // Closing the handle gives the lock back.
  (void)CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace imgrebuild
