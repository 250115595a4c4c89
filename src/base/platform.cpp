#include "base/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#else
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace imgrebuild {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
bool is_separator(char c) { return c == '\\' || c == '/'; }
bool names_file_by_itself(const char* name) {
  const bool drive = ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
                     name[1] == ':';
  return drive || is_separator(name[0]);
}
#else
constexpr char kSeparator = '/';
bool is_separator(char c) { return c == '/'; }
bool names_file_by_itself(const char* name) { return name[0] == '/'; }
#endif

}  // namespace

void ignore_broken_pipe() {
#ifndef _WIN32
  (void)std::signal(SIGPIPE, SIG_IGN);
#endif
}

void set_binary_stdout() {
#ifdef _WIN32
  (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
}

int process_status(int run_status) { return run_status & 0xFF; }

void join_path(std::string& path, std::string_view dir, const char* name) {
  path.clear();
  if (!names_file_by_itself(name)) {
    path += dir;
    if (!dir.empty() && !is_separator(dir.back())) path += kSeparator;
  }
  path += name;
}

#ifdef _WIN32

bool identify_file(const char* path, FileIdentity& identity) {
  // No access asked for: enough to read what identifies the file, whoever has it open.
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!ok) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

void* allocate_large(std::size_t bytes) { return std::calloc(1, bytes); }

void release_large(void* memory, std::size_t /*bytes*/) noexcept { std::free(memory); }

#else

namespace {
// The size of a transparent huge page on x86-64 and of the common arm64 configuration.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t whole_huge_pages(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}
}  // namespace

bool identify_file(const char* path, FileIdentity& identity) {
  struct stat st {};
  if (stat(path, &st) != 0) return false;
  identity.volume = static_cast<std::uint64_t>(st.st_dev);
  identity.index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

void* allocate_large(std::size_t bytes) {
  const std::size_t length = whole_huge_pages(bytes);
  // The kernel backs a huge page only where a 2 MiB boundary starts it: map one huge page more
  // than needed and give back the ends outside the aligned middle.
  void* mapped =
      mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* const start = static_cast<char*>(mapped);
  const std::size_t head =
      (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
  char* const memory = start + head;
  if (head > 0) (void)munmap(start, head);
  (void)munmap(memory + length, kHugePage - head);
#ifdef MADV_HUGEPAGE
  // Only a request: where the kernel declines, the mapping works with small pages.
  (void)madvise(memory, length, MADV_HUGEPAGE);
#endif
  return memory;
}

void release_large(void* memory, std::size_t bytes) noexcept {
  if (memory != nullptr) (void)munmap(memory, whole_huge_pages(bytes));
}

#endif

// --- Files that imgcover writes: a new file beside the target, renamed onto it. ---

std::size_t last_name_start(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !is_separator(path[start - 1])) --start;
#ifdef _WIN32
  if (start == 0 && path.size() >= 2 && path[1] == ':') start = 2;
#endif
  return start;
}

bool same_file_name(std::string_view a, std::string_view b) {
#ifdef _WIN32
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[k]) != lower(b[k])) return false;
  }
  return true;
#else
  return a == b;
#endif
}

#ifdef _WIN32

FileKind kind_of_file(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FileKind::kAbsent;
    errno = EACCES;
    return FileKind::kUnknown;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kDirectory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileKind::kOther;
  return FileKind::kRegular;
}

std::FILE* create_new_file(const char* path) {
  const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    (void)_close(fd);
    errno = error;
  }
  return file;
}

bool replace_file(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) return true;
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
      errno = ENOSPC;
      break;
    default:
      errno = EIO;
      break;
  }
  return false;
}

unsigned long process_number() { return GetCurrentProcessId(); }

#else

FileKind kind_of_file(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) return errno == ENOENT ? FileKind::kAbsent : FileKind::kUnknown;
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  return S_ISDIR(st.st_mode) ? FileKind::kDirectory : FileKind::kOther;
}

// "x": O_EXCL, in the C library of every POSIX system the tool is built for.
std::FILE* create_new_file(const char* path) { return std::fopen(path, "wbx"); }

bool replace_file(const char* from, const char* to) { return std::rename(from, to) == 0; }

unsigned long process_number() { return static_cast<unsigned long>(getpid()); }

#endif

// --- end of the files that imgcover writes ---

}  // namespace imgrebuild
