#include "base/platform.h"

#include <cerrno>
#include <csignal>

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
#include <fcntl.h>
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

// --- Files that are read or written, and the signals while they are written ---------------

#ifdef _WIN32

namespace {
// A stream just opened on `path`, kept when it is a regular file.
std::FILE* keep_if_regular(std::FILE* file, int& error) {
  struct _stat64 st {};
  if (_fstat64(_fileno(file), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG) return file;
  error = (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : kNotARegularFile;
  (void)std::fclose(file);
  return nullptr;
}
}  // namespace

std::FILE* open_regular_to_read(const char* path, int& error) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    error = errno;
    return nullptr;
  }
  return keep_if_regular(file, error);
}

std::FILE* open_output(const char* path, OutputOpening how, int& error) {
  // Windows opens no FIFO by a name of the file system, and gives a directory no stream: a
  // device name (NUL, CON) is what is left to refuse.
  struct _stat64 st {};
  if (_stat64(path, &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG) {
    error = (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : kNotARegularFile;
    return nullptr;
  }
  std::FILE* file = std::fopen(path, how == OutputOpening::kExisting ? "r+b" : "wb");
  if (file == nullptr) {
    error = errno;
    return nullptr;
  }
  return keep_if_regular(file, error);
}

void hold_ending_signals() {}
void let_ending_signals_act() {}
void ignore_file_size_limit_signal() {}

#else

namespace {

// Opens with O_NONBLOCK, so that a FIFO opens at once (or fails with ENXIO, written to without
// a reader); a signal that interrupts the opening is not a failure. Returns the descriptor of a
// regular file, in blocking mode again, or -1 with `error` set.
int open_regular(const char* path, int flags, int& error) {
  int fd;
  do {
    fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat st {};
  const bool looked = fstat(fd, &st) == 0;
  const bool regular = looked && S_ISREG(st.st_mode);
  if (regular && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
  if (looked && !regular) {
    error = S_ISDIR(st.st_mode) ? EISDIR : kNotARegularFile;
  } else {
    error = errno;  // of fstat() or fcntl(), whichever failed
  }
  (void)close(fd);
  return -1;
}

// The stream of `fd` (which it then owns), or nullptr with `error` set and `fd` closed.
std::FILE* stream_of(int fd, const char* mode, int& error) {
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, mode);
  if (file == nullptr) {
    error = errno;
    (void)close(fd);
  }
  return file;
}

sigset_t ending_signals() {
  sigset_t set;
  (void)sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) (void)sigaddset(&set, signal);
  return set;
}

// The signals held back before hold_ending_signals(), which let_ending_signals_act() restores.
sigset_t held_before;

}  // namespace

std::FILE* open_regular_to_read(const char* path, int& error) {
  return stream_of(open_regular(path, O_RDONLY, error), "rb", error);
}

std::FILE* open_output(const char* path, OutputOpening how, int& error) {
  if (how == OutputOpening::kExisting)
    return stream_of(open_regular(path, O_RDWR, error), "r+b", error);
  // Nothing is emptied before the file is known to be regular and its stream is had: a FIFO or a
  // device is left as it is, and so is a file whose stream cannot be allocated. A file that
  // this call creates is removed again when it fails.
  bool created = true;
  int fd = open_regular(path, O_WRONLY | O_CREAT | O_EXCL, error);
  if (fd < 0 && error == EEXIST) {
    created = false;
    fd = open_regular(path, O_WRONLY, error);
  }
  if (fd < 0) return nullptr;
  std::FILE* file = stream_of(fd, "wb", error);
  if (file != nullptr && !created && ftruncate(fd, 0) != 0) {
    error = errno;
    (void)std::fclose(file);
    file = nullptr;
  }
  if (file == nullptr && created) (void)unlink(path);
  return file;
}

void hold_ending_signals() {
  const sigset_t set = ending_signals();
  (void)sigprocmask(SIG_BLOCK, &set, &held_before);
}

void let_ending_signals_act() { (void)sigprocmask(SIG_SETMASK, &held_before, nullptr); }

void ignore_file_size_limit_signal() { (void)std::signal(SIGXFSZ, SIG_IGN); }

#endif

}  // namespace imgrebuild
