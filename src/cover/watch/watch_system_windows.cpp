// What imgcover --watch asks of the system, on Windows: the console, the idle priority class and
// a look at the directories' files at every wait.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/windows_api.h"
#include "cover/watch/directory_look.h"
#include "cover/watch/watch_system.h"

namespace imgrebuild {
namespace {

// Set by the console's handler of Ctrl+C and Ctrl+Break.
volatile std::sig_atomic_t stop_signalled = 0;

BOOL WINAPI on_console_stop(DWORD /*event*/) {
  stop_signalled = 1;
  return TRUE;  // handled: the wait ends and the run returns its status
}
}  // namespace

bool stdout_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool terminal_size(int& columns, int& rows) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode) == 0) return false;
  (void)SetConsoleMode(out, mode | 0x0004);  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(out, &info) == 0) return false;
  columns = info.srWindow.Right - info.srWindow.Left + 1;
  rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return columns > 0 && rows > 0;
}

void lower_priority() { (void)SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS); }

struct DirectoryWatch::State {
  char patterns[kMaxDirs][MAX_PATH + 4];
  int count;
  Ignore ignore;
  const void* context;
  std::uint64_t last;

  // The names, sizes and times of every directory's files, folded into one number.
  std::uint64_t look() const {
    std::uint64_t hash = kHashStart;
    for (int d = 0; d < count; ++d) {
      WIN32_FIND_DATAA found;
      HANDLE h = FindFirstFileA(patterns[d], &found);
      if (h == INVALID_HANDLE_VALUE) continue;
      do {
        if (is_dot(found.cFileName) || ignore(d, found.cFileName, context)) continue;
        hash = hash_bytes(hash, found.cFileName, std::strlen(found.cFileName));
        hash = hash_bytes(hash, &found.ftLastWriteTime, sizeof found.ftLastWriteTime);
        hash = hash_bytes(hash, &found.nFileSizeLow, sizeof found.nFileSizeLow);
        hash = hash_bytes(hash, &found.nFileSizeHigh, sizeof found.nFileSizeHigh);
      } while (FindNextFileA(h, &found) != 0);
      FindClose(h);
      hash = hash_bytes(hash, &d, sizeof d);  // a file moved to another directory changes it too
    }
    return hash;
  }
};

DirectoryWatch::DirectoryWatch(const char* const* dirs, int count, Ignore ignore,
                               const void* context)
    : s_(new State{}) {
  s_->count = count < kMaxDirs ? count : kMaxDirs;
  for (int d = 0; d < s_->count; ++d) {
    (void)std::snprintf(s_->patterns[d], sizeof s_->patterns[d], "%s\\*",
                        *dirs[d] != '\0' ? dirs[d] : ".");
  }
  s_->ignore = ignore;
  s_->context = context;
  s_->last = s_->look();
  (void)SetConsoleCtrlHandler(on_console_stop, TRUE);
}

DirectoryWatch::~DirectoryWatch() { delete s_; }

DirectoryWatch::Wake DirectoryWatch::wait(std::int64_t timeout_ms) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (stop_signalled != 0) return Wake::kStopped;
    const std::uint64_t now = s_->look();
    if (now != s_->last) {
      s_->last = now;
      return Wake::kChanged;
    }
    const auto spent = static_cast<std::int64_t>(GetTickCount64() - start);
    if (timeout_ms >= 0 && spent >= timeout_ms) return Wake::kTimeout;
    std::int64_t step = 200;
    if (timeout_ms >= 0 && timeout_ms - spent < step) step = timeout_ms - spent;
    Sleep(static_cast<DWORD>(step));
  }
}

bool DirectoryWatch::stop_requested() { return stop_signalled != 0; }

}  // namespace imgrebuild
