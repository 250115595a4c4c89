// What imgcover asks of the system for its files, on Windows.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/windows_api.h"
#include "cover/files/file_system.h"

namespace imgrebuild {

// GetFullPathNameA() works on the text of the name and writes the absolute form straight into
// `real`. On failure `real` may hold anything, so callers go by the result.
bool real_path(const char* path, char* real) {
  const DWORD n = GetFullPathNameA(path, static_cast<DWORD>(kRealPathBytes), real, nullptr);
  // Zero is a failure; a result as large as the buffer is the room the name would have needed, so
  // `real` holds no usable name.
  if (n == 0 || n >= kRealPathBytes) {
    errno = n == 0 ? ENOENT : ENAMETOOLONG;
    return false;
  }
  // The full name is made without looking at the disk, so a name that leads nowhere is found out
  // here.
  if (GetFileAttributesA(real) == INVALID_FILE_ATTRIBUTES) {
    errno = ENOENT;
    return false;
  }
  return true;
}

bool file_size(const char* path, std::int64_t& size) {
  struct _stat64 st {};
  if (_stat64(path, &st) != 0) return false;
  size = st.st_size;
  return true;
}

bool same_file_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    // Only A to Z are folded: "MAP.PNG" equals "map.png", while bytes outside ASCII must match
    // exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[k]) != lower(b[k])) return false;
  }
  return true;
}

FileKind kind_of_file(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // These two errors mean that nothing is there. With another error something may exist, so it
    // becomes kUnknown, and errno is set by hand because the call reports through GetLastError()
    // alone.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FileKind::kAbsent;
    errno = EACCES;
    return FileKind::kUnknown;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kDirectory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileKind::kOther;
  return FileKind::kRegular;
}

// Binary mode keeps the C library from turning line feeds into CR LF.
std::FILE* open_in_place_to_write(const char* path) { return std::fopen(path, "wb"); }

void reserve_file_space(std::FILE* /*file*/, std::int64_t /*bytes*/) {}

void start_writeback(std::FILE* file) { (void)std::fflush(file); }

bool for_each_name(const char* dir, void (*found)(const char* name, void* context), void* context) {
  // An empty `dir` is searched as ".\*", the current directory.
  char pattern[MAX_PATH + 4];
  (void)std::snprintf(pattern, sizeof pattern, "%s\\*", *dir != '\0' ? dir : ".");
  WIN32_FIND_DATAA entry;
  HANDLE h = FindFirstFileA(pattern, &entry);
  if (h == INVALID_HANDLE_VALUE) return false;
  // FindFirstFileA() has already filled in the first entry, so it is handled before the next is
  // asked for.
  do {
    const char* name = entry.cFileName;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) found(name, context);
  } while (FindNextFileA(h, &entry) != 0);
  FindClose(h);
  return true;
}

bool identify_lone_own_file(const char* /*path*/, FileIdentity& /*identity*/) { return false; }

bool process_gone(unsigned long /*pid*/) { return false; }

// A console's Ctrl+C ends the process from another thread, while the file is open, which
// Windows does not let anyone remove: nothing is noted.
void note_new_file(const char* /*path*/) {}
void forget_new_file() {}
void remove_noted_file_on_ending_signals() {}

double unix_time() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  // The high half is widened before the shift, which would otherwise overflow 32 bits. Then
  // 116444736010000000 ticks, 10000000 past the offset, give 1.0.
  const std::uint64_t t = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  // 100-nanosecond ticks since 1601-01-01.
  return static_cast<double>(t - 116444736000000000ULL) / 1e7;
}

std::FILE* open_byte_sink(TakeBytes /*take*/, void* /*context*/) { return nullptr; }

}  // namespace imgrebuild
