// The shared calls into the system, for POSIX systems (Linux's own where it has them).
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) && defined(__x86_64__)
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/platform.h"

namespace imgrebuild {

void ignore_broken_pipe() { (void)std::signal(SIGPIPE, SIG_IGN); }

void set_binary_stdout() {}

bool is_path_separator(char c) { return c == '/'; }

char path_separator() { return '/'; }

bool names_file_by_itself(const char* name) { return name[0] == '/'; }

std::size_t last_name_start(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !is_path_separator(path[start - 1])) --start;
  return start;
}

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
  identity.modified =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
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

namespace {

// The look at an open descriptor. On x86-64 Linux through the system's own fstat call, whose
// struct is the C library's there: the library's fstat() asks for the descriptor's empty path
// (fstatat with AT_EMPTY_PATH), which costs the system more for each dump file.
int look_at(int fd, struct stat& st) {
#if defined(__linux__) && defined(__x86_64__) && defined(SYS_fstat)
  return static_cast<int>(syscall(SYS_fstat, fd, &st));
#else
  return fstat(fd, &st);
#endif
}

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
  const bool looked = look_at(fd, st) == 0;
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

bool skip_input(InputFile& file, std::int64_t offset) {
  if (offset < 0 || offset > file.size) {
    errno = EINVAL;
    return false;
  }
  if (lseek(file.fd, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  file.size -= offset;
  return true;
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

// "x": O_EXCL, in the C library of every POSIX system the tool is built for.
std::FILE* create_new_file(const char* path) { return std::fopen(path, "wbx"); }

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

}  // namespace imgrebuild
