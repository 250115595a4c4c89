#include "base/platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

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
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#endif

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define IMGREBUILD_X86_CPUID 1
#include <cpuid.h>
#endif

namespace imgrebuild {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
bool is_separator(char c) { return c == '\\' || c == '/'; }
bool by_itself(const char* name) {
  const bool drive =
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':';
  return drive || is_separator(name[0]);
}
#else
constexpr char kSeparator = '/';
bool is_separator(char c) { return c == '/'; }
bool by_itself(const char* name) { return name[0] == '/'; }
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

bool names_file_by_itself(const char* name) { return by_itself(name); }

void join_path(std::string& path, std::string_view dir, const char* name) {
  path.clear();
  if (!by_itself(name)) {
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
  identity.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return true;
}

bool real_path(const char* path, char* real) {
  const DWORD n = GetFullPathNameA(path, static_cast<DWORD>(kRealPathBytes), real, nullptr);
  if (n == 0 || n >= kRealPathBytes) {
    errno = n == 0 ? ENOENT : ENAMETOOLONG;
    return false;
  }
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

bool identify_file(const char* path, FileIdentity& identity, bool& sole) {
  sole = false;
  return identify_file(path, identity);
}

bool find_directory_links(const char* /*dir*/, DirectoryLinks& /*links*/) { return false; }

void* allocate_large(std::size_t bytes, bool /*huge*/) { return std::calloc(1, bytes); }

void advise_huge_pages(void* /*memory*/, std::size_t /*bytes*/) noexcept {}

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
  identity.size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

static_assert(PATH_MAX <= kRealPathBytes, "realpath() writes up to PATH_MAX bytes");

bool real_path(const char* path, char* real) { return realpath(path, real) != nullptr; }

bool file_size(const char* path, std::int64_t& size) {
  struct stat st {};
  if (stat(path, &st) != 0) return false;
  size = static_cast<std::int64_t>(st.st_size);
  return true;
}

bool identify_file(const char* path, FileIdentity& identity, bool& sole) {
  // A look at the name itself first: when it is no symbolic link, that is the file's.
  struct stat st {};
  sole = false;
  if (lstat(path, &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return identify_file(path, identity);
  identity.volume = static_cast<std::uint64_t>(st.st_dev);
  identity.index = static_cast<std::uint64_t>(st.st_ino);
  sole = S_ISREG(st.st_mode) && st.st_nlink == 1;
  return true;
}

bool find_directory_links(const char* dir, DirectoryLinks& links) {
#ifdef __linux__
  links.count = 0;
  const int fd = open(*dir != '\0' ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool listed = true;
  for (;;) {
    const ssize_t got = getdents64(fd, links.listing, sizeof links.listing);
    if (got <= 0) {
      listed = got == 0;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(links.listing + at);
      at += e->d_reclen;
      if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
      const std::size_t length = std::strlen(e->d_name);
      if (links.count == DirectoryLinks::kMaxNames || length >= DirectoryLinks::kNameRoom) {
        listed = false;
        break;
      }
      std::memcpy(links.names[links.count++], e->d_name, length + 1);
    }
    if (!listed) break;
  }
  (void)close(fd);
  return listed;
#else
  (void)dir;
  (void)links;
  return false;
#endif
}

void* allocate_large(std::size_t bytes, bool huge) {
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
  if (huge) advise_huge_pages(memory, bytes);
  return memory;
}

void advise_huge_pages(void* memory, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  // Only a request: where the kernel declines, the mapping works with small pages.
  (void)madvise(memory, whole_huge_pages(bytes), MADV_HUGEPAGE);
#else
  (void)memory;
  (void)bytes;
#endif
}

void release_large(void* memory, std::size_t bytes) noexcept {
  if (memory != nullptr) (void)munmap(memory, whole_huge_pages(bytes));
}

#endif

// --- Files that are read or written, and the signals while they are written ---------------

#ifdef _WIN32

namespace {
// A stream just opened on `path`, kept when it is a regular file, whose size it sets `size` to.
std::FILE* keep_if_regular(std::FILE* file, int& error, std::int64_t& size) {
  struct _stat64 st {};
  if (_fstat64(_fileno(file), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG) {
    size = st.st_size;
    return file;
  }
  error = (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : kNotARegularFile;
  (void)std::fclose(file);
  return nullptr;
}
}  // namespace

std::FILE* open_regular_to_read(const char* path, int& error, std::int64_t& size) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    error = errno;
    return nullptr;
  }
  return keep_if_regular(file, error, size);
}

std::FILE* open_output(const char* path, OutputOpening how, int& error, bool* created) {
  // Windows opens no FIFO by a name of the file system, and gives a directory no stream: a
  // device name (NUL, CON) is what is left to refuse.
  struct _stat64 st {};
  const bool there = _stat64(path, &st) == 0;
  if (there && (st.st_mode & _S_IFMT) != _S_IFREG) {
    error = (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : kNotARegularFile;
    return nullptr;
  }
  if (created != nullptr) *created = !there && how == OutputOpening::kEmptied;
  std::FILE* file = std::fopen(path, how == OutputOpening::kExisting ? "r+b" : "wb");
  if (file == nullptr) {
    error = errno;
    return nullptr;
  }
  std::int64_t size = 0;
  return keep_if_regular(file, error, size);
}

bool open_input(const char* path, InputFile& file, int& error) {
  const int fd = _open(path, _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    error = errno;
    return false;
  }
  struct _stat64 st {};
  if (_fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG) {
    file.fd = fd;
    file.size = st.st_size;
    return true;
  }
  error = (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : kNotARegularFile;
  (void)_close(fd);
  return false;
}

std::ptrdiff_t read_input(const InputFile& file, void* buffer, std::size_t bytes) {
  const unsigned most = 1U << 30;  // _read() takes an unsigned count and returns an int
  return _read(file.fd, buffer, bytes < most ? static_cast<unsigned>(bytes) : most);
}

void close_input(InputFile& file) {
  if (file.fd >= 0) (void)_close(file.fd);
  file.fd = -1;
}

void hold_ending_signals() {}
void let_ending_signals_act() {}
void ignore_file_size_limit_signal() {}

#else

namespace {

// Opens with O_NONBLOCK, so that a FIFO opens at once (or fails with ENXIO, written to without
// a reader); a signal that interrupts the opening is not a failure. Returns the descriptor of a
// regular file, or -1 with `error` set; sets `size` to the file's size. The descriptor is in
// blocking mode again, unless it is only read on Linux, whose reads of a regular file never
// heed O_NONBLOCK: there the call that would clear it is saved.
int open_regular(const char* path, int flags, int& error, std::int64_t& size) {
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
#ifdef __linux__
  const bool keeps_nonblock = (flags & O_ACCMODE) == O_RDONLY;
#else
  const bool keeps_nonblock = false;
#endif
  if (regular && (keeps_nonblock || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)) {
    size = static_cast<std::int64_t>(st.st_size);
    return fd;
  }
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

std::FILE* open_regular_to_read(const char* path, int& error, std::int64_t& size) {
  return stream_of(open_regular(path, O_RDONLY, error, size), "rb", error);
}

bool open_input(const char* path, InputFile& file, int& error) {
  std::int64_t size = 0;
  const int fd = open_regular(path, O_RDONLY, error, size);
  if (fd < 0) return false;
  file.fd = fd;
  file.size = size;
  return true;
}

std::ptrdiff_t read_input(const InputFile& file, void* buffer, std::size_t bytes) {
  return read(file.fd, buffer, bytes);
}

void close_input(InputFile& file) {
  if (file.fd >= 0) (void)close(file.fd);
  file.fd = -1;
}

std::FILE* open_output(const char* path, OutputOpening how, int& error, bool* created_here) {
  if (created_here != nullptr) *created_here = false;
  std::int64_t size = 0;
  if (how == OutputOpening::kExisting)
    return stream_of(open_regular(path, O_RDWR, error, size), "r+b", error);
  // Nothing is emptied before the file is known to be regular and its stream is had: a FIFO or a
  // device is left as it is, and so is a file whose stream cannot be allocated. A file that
  // this call creates is removed again when it fails.
  bool created = true;
  int fd = open_regular(path, O_WRONLY | O_CREAT | O_EXCL, error, size);
  if (fd < 0 && error == EEXIST) {
    created = false;
    fd = open_regular(path, O_WRONLY, error, size);
  }
  if (fd < 0) return nullptr;
  std::FILE* file = stream_of(fd, "wb", error);
  if (file != nullptr && !created && ftruncate(fd, 0) != 0) {
    error = errno;
    (void)std::fclose(file);
    file = nullptr;
  }
  if (file == nullptr && created) (void)unlink(path);
  if (file != nullptr && created_here != nullptr) *created_here = created;
  return file;
}

void hold_ending_signals() {
  const sigset_t set = ending_signals();
  (void)sigprocmask(SIG_BLOCK, &set, &held_before);
}

void let_ending_signals_act() { (void)sigprocmask(SIG_SETMASK, &held_before, nullptr); }

void ignore_file_size_limit_signal() { (void)std::signal(SIGXFSZ, SIG_IGN); }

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

std::FILE* open_in_place_to_write(const char* path) { return std::fopen(path, "wb"); }

Writers writers_of(std::FILE* /*file*/) { return Writers::kUnknown; }
Writers writers_of(const InputFile& /*file*/) { return Writers::kUnknown; }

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

void reserve_file_space(std::FILE* /*file*/, std::int64_t /*bytes*/) {}

void start_writeback(std::FILE* file) { (void)std::fflush(file); }

bool sync_file(std::FILE* file) {
  const int fd = _fileno(file);
  // _commit() is FlushFileBuffers() on the file's handle, with its failure as an errno.
  return fd >= 0 && _commit(fd) == 0;
}

bool sync_directory(const char* /*dir*/) { return true; }

unsigned long process_number() { return GetCurrentProcessId(); }

bool for_each_name(const char* dir, void (*found)(const char* name, void* context), void* context) {
  char pattern[MAX_PATH + 4];
  (void)std::snprintf(pattern, sizeof pattern, "%s\\*", *dir != '\0' ? dir : ".");
  WIN32_FIND_DATAA entry;
  HANDLE h = FindFirstFileA(pattern, &entry);
  if (h == INVALID_HANDLE_VALUE) return false;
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

#else

FileKind kind_of_file(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) return errno == ENOENT ? FileKind::kAbsent : FileKind::kUnknown;
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  return S_ISDIR(st.st_mode) ? FileKind::kDirectory : FileKind::kOther;
}

// "x": O_EXCL, in the C library of every POSIX system the tool is built for.
std::FILE* create_new_file(const char* path) { return std::fopen(path, "wbx"); }

std::FILE* open_in_place_to_write(const char* path) {
  // Without a reader a FIFO's open for writing alone would wait for one: O_NONBLOCK makes it
  // fail with ENXIO instead; the writes then wait as they would (the flag is cleared).
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  std::FILE* file =
      flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    const int error = errno;
    (void)close(fd);
    errno = error;
  }
  return file;
}

namespace {

// writers_of() for the descriptor `fd`.
Writers writers_of_descriptor(int fd) {
#ifdef __linux__
  // A read lease is refused (EAGAIN) while any process has the file open for writing; taken,
  // it is given back at once. Another owner's file, or a file system without leases, says
  // nothing.
  if (fd < 0) return Writers::kUnknown;
  const int error = errno;
  // A writer that opens the file while the lease is held breaks it, which the system tells by
  // SIGIO: by default that would end the process.
  struct sigaction io {};
  if (sigaction(SIGIO, nullptr, &io) != 0 || io.sa_handler == SIG_DFL) {
    io = {};
    io.sa_handler = SIG_IGN;
    if (sigaction(SIGIO, &io, nullptr) != 0) {
      errno = error;
      return Writers::kUnknown;
    }
  }
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    (void)fcntl(fd, F_SETLEASE, F_UNLCK);
    errno = error;
    return Writers::kNo;
  }
  const bool writing = errno == EAGAIN;
  errno = error;
  return writing ? Writers::kYes : Writers::kUnknown;
#else
  (void)fd;
  return Writers::kUnknown;
#endif
}

}  // namespace

Writers writers_of(std::FILE* file) { return writers_of_descriptor(fileno(file)); }
Writers writers_of(const InputFile& file) { return writers_of_descriptor(file.fd); }

bool replace_file(const char* from, const char* to) { return std::rename(from, to) == 0; }

void reserve_file_space(std::FILE* file, std::int64_t bytes) {
#ifdef __linux__
  const int fd = fileno(file);
  if (fd >= 0 && bytes > 0) (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
#else
  (void)file;
  (void)bytes;
#endif
}

void start_writeback(std::FILE* file) {
  if (std::fflush(file) != 0) return;
#ifdef __linux__
  const int fd = fileno(file);
  if (fd >= 0) (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool sync_file(std::FILE* file) {
  const int fd = fileno(file);
  return fd >= 0 && fsync(fd) == 0;
}

bool sync_directory(const char* dir) {
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES;
  const bool synced = fsync(fd) == 0 || errno == EINVAL;
  const int error = errno;
  (void)close(fd);
  errno = error;
  return synced;
}

unsigned long process_number() { return static_cast<unsigned long>(getpid()); }

bool for_each_name(const char* dir, void (*found)(const char* name, void* context), void* context) {
  DIR* d = opendir(*dir != '\0' ? dir : ".");
  if (d == nullptr) return false;
  while (const dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) found(name, context);
  }
  (void)closedir(d);
  return true;
}

bool identify_lone_own_file(const char* path, FileIdentity& identity) {
  struct stat st {};
  if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid()) {
    return false;
  }
  identity.volume = static_cast<std::uint64_t>(st.st_dev);
  identity.index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool process_gone(unsigned long pid) {
  const auto number = static_cast<pid_t>(pid);
  // EPERM: there is one, of another user.
  return number > 0 && static_cast<unsigned long>(number) == pid && kill(number, 0) != 0 &&
         errno == ESRCH;
}

namespace {
// The noted new file: `noted` is 0 while `noted_path` changes, so that a handler never reads it
// half written.
volatile std::sig_atomic_t noted = 0;
char noted_path[kMaxNotedPath + 1];

void remove_noted_and_end(int signal) {
  if (noted != 0) (void)unlink(noted_path);
  // SA_RESETHAND has put back the default action; the signal, held back while this handler
  // runs, ends the process as soon as it returns.
  (void)raise(signal);
}
}  // namespace

void note_new_file(const char* path) {
  noted = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const std::size_t n = std::strlen(path);
  if (n > kMaxNotedPath) return;
  std::memcpy(noted_path, path, n + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  noted = 1;
}

void forget_new_file() { noted = 0; }

void remove_noted_file_on_ending_signals() {
  struct sigaction action {};
  action.sa_handler = remove_noted_and_end;
  (void)sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) (void)sigaction(signal, &action, nullptr);
}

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

#endif

// --- end of the files that imgcover writes ---

}  // namespace imgrebuild

// ---- Watching a job (imgcover --watch) ----
#ifdef _WIN32
#include <sys/stat.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <ctime>
#ifdef __linux__
#include <sys/inotify.h>
#endif
#endif

namespace imgrebuild {
namespace {

// Set by the handler of SIGINT, SIGTERM and SIGHUP; on POSIX systems it also writes a byte to the
// pipe that every wait polls, so that a signal coming just before the wait still ends it.
volatile std::sig_atomic_t stop_signalled = 0;
#ifndef _WIN32
int stop_pipe[2] = {-1, -1};
#endif

// FNV-1a over the bytes of `data`, continuing `hash`.
std::uint64_t fold(std::uint64_t hash, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 0x100000001b3ULL;
  return hash;
}
constexpr std::uint64_t kFoldStart = 0xcbf29ce484222325ULL;

// "." and "..": the times of the directory and of its parent, which change when a file is
// written beside the directory (an output renamed into place) and tell nothing of its files.
bool is_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

#ifdef _WIN32

namespace {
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

double unix_time() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const std::uint64_t t = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  // 100-nanosecond ticks since 1601-01-01.
  return static_cast<double>(t - 116444736000000000ULL) / 1e7;
}

struct DirectoryWatch::State {
  char patterns[kMaxDirs][MAX_PATH + 4];
  int count;
  Ignore ignore;
  const void* context;
  std::uint64_t last;

  // The names, sizes and times of every directory's files, folded into one number.
  std::uint64_t look() const {
    std::uint64_t hash = kFoldStart;
    for (int d = 0; d < count; ++d) {
      WIN32_FIND_DATAA found;
      HANDLE h = FindFirstFileA(patterns[d], &found);
      if (h == INVALID_HANDLE_VALUE) continue;
      do {
        if (is_dot(found.cFileName) || ignore(d, found.cFileName, context)) continue;
        hash = fold(hash, found.cFileName, std::strlen(found.cFileName));
        hash = fold(hash, &found.ftLastWriteTime, sizeof found.ftLastWriteTime);
        hash = fold(hash, &found.nFileSizeLow, sizeof found.nFileSizeLow);
        hash = fold(hash, &found.nFileSizeHigh, sizeof found.nFileSizeHigh);
      } while (FindNextFileA(h, &found) != 0);
      FindClose(h);
      hash = fold(hash, &d, sizeof d);  // a file moved to another directory changes it too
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

#else

namespace {
void on_stop_signal(int /*signal*/) {
  stop_signalled = 1;
  if (stop_pipe[1] >= 0) {
    const char byte = 1;
    const ssize_t written = write(stop_pipe[1], &byte, 1);
    (void)written;  // a full pipe already wakes the wait
  }
}

std::int64_t monotonic_ms() {
  timespec ts{};
  (void)clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

bool set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
         fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}
}  // namespace

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

bool terminal_size(int& columns, int& rows) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return false;
  }
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

void lower_priority() { (void)setpriority(PRIO_PROCESS, 0, 19); }

double unix_time() {
  timespec ts{};
  (void)clock_gettime(CLOCK_REALTIME, &ts);
  const long ms = ts.tv_nsec / 1000000;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ms) / 1000.0;
}

struct DirectoryWatch::State {
  std::string dirs[kMaxDirs];
  int count = 0;
  Ignore ignore = nullptr;
  const void* context = nullptr;
  int inotify = -1;
  int watches[kMaxDirs] = {};    // inotify's watch of each directory, -1 while it is not there
  dev_t devices[kMaxDirs] = {};  // the identity of each directory watched
  ino_t inodes[kMaxDirs] = {};
  std::uint64_t last = 0;
  mutable std::string path;  // look()'s, with room for any directory and any name in it
  // Room for many events at once; each is at most sizeof(inotify_event) + NAME_MAX + 1 bytes.
  alignas(8) char events[16384];

  // Without inotify: the names, sizes and modification times of the directories' files.
  std::uint64_t look() const {
    std::uint64_t hash = kFoldStart;
    for (int d = 0; d < count; ++d) {
      DIR* dir = opendir(dirs[d].c_str());
      if (dir == nullptr) continue;
      while (const dirent* e = readdir(dir)) {
        if (is_dot(e->d_name) || ignore(d, e->d_name, context)) continue;
        path.assign(dirs[d]).append("/").append(e->d_name);
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) continue;
        hash = fold(hash, e->d_name, std::strlen(e->d_name));
        hash = fold(hash, &st.st_size, sizeof st.st_size);
        hash = fold(hash, &st.st_mtime, sizeof st.st_mtime);
#ifdef __linux__
        hash = fold(hash, &st.st_mtim.tv_nsec, sizeof st.st_mtim.tv_nsec);
#endif
      }
      closedir(dir);
      hash = fold(hash, &d, sizeof d);  // a file moved to another directory changes it too
    }
    return hash;
  }

  // After a poll (`readable`: inotify has events): true when a file that counts changed.
  bool changed(bool readable) {
    if (inotify >= 0) return readable && drain();
    const std::uint64_t now = look();
    if (now == last) return false;
    last = now;
    return true;
  }

  // Reads the pending events; true when one is about a name that counts.
  bool drain() {
    bool counts = false;
#ifdef __linux__
    for (;;) {
      const ssize_t got = read(inotify, events, sizeof events);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        // An event without a name is about a directory itself (or a lost queue), and one of no
        // directory watched is about a watch that ended: they count.
        int d = 0;
        while (d < count && watches[d] != e->wd) ++d;
        if (e->len == 0 || d == count || !ignore(d, e->name, context)) counts = true;
        // The directory went away, or moved: its name is watched again once it stands anew
        // (gone() looks for it).
        if (d < count && (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
          forget(e->wd);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
#endif
    return counts;
  }

#ifdef __linux__
  // Ends inotify's watch `wd`: every directory watched by it is left to gone().
  void forget(int wd) {
    (void)inotify_rm_watch(inotify, wd);  // a watch that ended already refuses: no matter
    for (int d = 0; d < count; ++d) {
      if (watches[d] == wd) watches[d] = -1;
    }
  }

  // Watches directory `d` by its name; true when it stands.
  bool watch(int d) {
    watches[d] =
        inotify_add_watch(inotify, dirs[d].c_str(),
                          IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    if (watches[d] < 0) return false;
    (void)identify(d);
    return true;
  }

  // Records the identity of the directory that directory `d`'s name leads to now.
  bool identify(int d) {
    struct stat st {};
    if (stat(dirs[d].c_str(), &st) != 0) return false;
    devices[d] = st.st_dev;
    inodes[d] = st.st_ino;
    return true;
  }
#endif

  // With inotify: true when a directory that was not there, or was replaced under its name by
  // another, now stands and is watched (its files may all be new).
  bool gone_back() {
    bool back = false;
#ifdef __linux__
    if (inotify < 0) return false;
    for (int d = 0; d < count; ++d) {
      if (watches[d] >= 0) {
        // A directory renamed away and another renamed onto its name: the watch follows the
        // old one, whose name is no longer the one given.
        struct stat st {};
        if (stat(dirs[d].c_str(), &st) == 0 && st.st_dev == devices[d] && st.st_ino == inodes[d]) {
          continue;
        }
        forget(watches[d]);
      }
      back |= watch(d);
    }
#endif
    return back;
  }
};

DirectoryWatch::DirectoryWatch(const char* const* dirs, int count, Ignore ignore,
                               const void* context)
    : s_(new State) {
  s_->count = count < kMaxDirs ? count : kMaxDirs;
  std::size_t longest = 0;
  for (int d = 0; d < s_->count; ++d) {
    s_->dirs[d] = *dirs[d] != '\0' ? dirs[d] : ".";
    if (s_->dirs[d].size() > longest) longest = s_->dirs[d].size();
  }
  s_->path.reserve(longest + 2 + 256);  // a name of at most 255 bytes
  s_->ignore = ignore;
  s_->context = context;
  if (stop_pipe[0] < 0 && pipe(stop_pipe) == 0) {
    (void)set_nonblocking(stop_pipe[0]);
    (void)set_nonblocking(stop_pipe[1]);
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  (void)sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a signal ends the poll at once
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) (void)sigaction(signal, &action, nullptr);
#ifdef __linux__
  s_->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // A directory that is not there yet is watched once it is; one that cannot be watched for
  // another reason leaves them all to the looks.
  for (int d = 0; d < s_->count && s_->inotify >= 0; ++d) {
    if (!s_->watch(d) && errno != ENOENT && errno != ENOTDIR) {
      (void)close(s_->inotify);
      s_->inotify = -1;
    }
  }
#endif
  if (s_->inotify < 0) s_->last = s_->look();
}

DirectoryWatch::~DirectoryWatch() {
  if (s_->inotify >= 0) (void)close(s_->inotify);
  delete s_;
}

DirectoryWatch::Wake DirectoryWatch::wait(std::int64_t timeout_ms) {
  const std::int64_t start = monotonic_ms();
  for (;;) {
    if (stop_signalled != 0) return Wake::kStopped;
    const std::int64_t spent = monotonic_ms() - start;
    if (timeout_ms >= 0 && spent >= timeout_ms) return Wake::kTimeout;
    std::int64_t step = timeout_ms < 0 ? -1 : timeout_ms - spent;
    // Without inotify the directories are looked at four times a second; with it, whether each
    // name still leads to the directory watched, as often.
    if (step < 0 || step > 250) step = 250;
    pollfd fds[2] = {{stop_pipe[0], POLLIN, 0}, {s_->inotify, POLLIN, 0}};
    const int ready = poll(fds, s_->inotify >= 0 ? 2 : 1, static_cast<int>(step));
    if (ready < 0 && errno != EINTR) return Wake::kTimeout;
    if (stop_signalled != 0) return Wake::kStopped;
    const bool changed = s_->changed(ready > 0 && (fds[1].revents & POLLIN) != 0);
    if (s_->gone_back() || changed) return Wake::kChanged;
  }
}

#endif

bool DirectoryWatch::stop_requested() { return stop_signalled != 0; }

// ---- The processor ----

ProcessorFeatures processor_features() noexcept {
  ProcessorFeatures f;
#ifdef IMGREBUILD_X86_CPUID
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return f;
  f.ssse3 = (ecx & bit_SSSE3) != 0;
  // Wider registers need the system to save them: OSXSAVE set, and XCR0 with their state.
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return f;
  unsigned xcr0 = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  constexpr unsigned kAvxState = 0x06;     // SSE and the upper halves of the YMM registers
  constexpr unsigned kAvx512State = 0xE0;  // the mask registers, ZMM upper halves, ZMM16-31
  if ((xcr0 & kAvxState) != kAvxState) return f;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return f;
  f.avx2 = (ebx & bit_AVX2) != 0;
  if ((xcr0 & kAvx512State) != kAvx512State) return f;
  f.avx512bw = (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0;
  f.avx512vbmi = f.avx512bw && (ecx & bit_AVX512VBMI) != 0;
#endif
  return f;
}

}  // namespace imgrebuild
