// Linked into a copy of imgcover whose main() is compiled as imgcover_main() (-Dmain=...; another
// program's as IMGREBUILD_HOOKED_MAIN names it), with
// the link options --wrap=fopen, --wrap=fread, --wrap=read, --wrap=fclose, --wrap=rename,
// --wrap=fsync and --wrap=fileno. From the start of
// main it fails one call, as the environment variable IMGREBUILD_FAULT says: "KIND N HOW", the
// Nth call (from 1) of KIND since the start:
//   open    fopen(): HOW is an errno name (the call fails with it)
//   read    fread() or read() (the job and dump files are read by descriptor): an errno name
//           (nothing is read; a stream's error flag is set)
//   write   a write() under a stream that fopen() opened for writing: an errno name, or
//           "partial" (half the bytes are written, then it fails with ENOSPC, as on a disk
//           that fills up; a short count alone the C library would retry)
//   close   fclose(): an errno name (the stream is closed all the same)
//   rename  rename(): an errno name (nothing is renamed)
//   sync    fsync() of a file: an errno name (its bytes are not synced)
//   dirsync fsync() of a directory: an errno name
//   alloc   malloc(), calloc(), realloc(), operator new: "ENOMEM"
// HOW may also be SIGINT, SIGTERM, SIGHUP or SIGKILL: then that signal is raised just before the
// Nth call of KIND, which is then made as without a hook, as if the signal had come from outside
// right there. When the environment variable IMGREBUILD_FAULT_COUNTS names a file, the calls of
// every kind are counted, and written to it at exit as "open=N read=N ... alloc=N". A stream opened
// for writing is made with fopencookie() over the file's descriptor, so that the C library's
// buffering and error flags work on these calls as on real ones, and fileno() gives that
// descriptor, as it does for a stream of the C library's own. (A stream read unbuffered would go
// byte by byte that way, so reads fail at fread().) When the fault is made, "made" is appended to
// the file named by IMGREBUILD_FAULT_LOG (so that a test knows when N has passed the last call of
// KIND).
#undef main

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#ifndef IMGREBUILD_HOOKED_MAIN
#define IMGREBUILD_HOOKED_MAIN imgcover_main
#endif
int IMGREBUILD_HOOKED_MAIN(int argc, char** argv);

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void __libc_free(void* memory);
std::FILE* __real_fopen(const char* path, const char* mode);
int __real_rename(const char* from, const char* to);
std::size_t __real_fread(void* buffer, std::size_t size, std::size_t count, std::FILE* file);
ssize_t __real_read(int fd, void* buffer, std::size_t size);
int __real_fclose(std::FILE* file);
int __real_fsync(int fd);
int __real_fileno(std::FILE* file);
}

namespace {

enum Kind {
  kOpen,
  kRead,
  kWrite,
  kClose,
  kRename,
  kSync,
  kDirSync,
  kAlloc,
  kKinds,
  kNone = kKinds
};

struct Fault {
  Kind kind = kNone;
  long n = 0;
  int error = 0;   // the errno to fail with, or 0 for a partial write
  int signal = 0;  // or the signal to raise
  long calls[kKinds] = {};
  bool armed = false;
} fault;

int errno_named(const char* name) {
  const struct {
    const char* name;
    int value;
  } names[] = {{"EIO", EIO},       {"EINTR", EINTR},   {"ENOSPC", ENOSPC}, {"EACCES", EACCES},
               {"EMFILE", EMFILE}, {"ENOENT", ENOENT}, {"ENOMEM", ENOMEM}, {"EFBIG", EFBIG},
               {"EDQUOT", EDQUOT}, {"EXDEV", EXDEV},   {"EROFS", EROFS},   {"EBADF", EBADF},
               {"EINVAL", EINVAL}};
  for (const auto& n : names) {
    if (std::strcmp(n.name, name) == 0) return n.value;
  }
  return -1;
}

// True (and the fault logged) when this call of `kind` is the one to fail.
bool now(Kind kind) {
  if (!fault.armed) return false;
  ++fault.calls[kind];
  if (kind != fault.kind || fault.calls[kind] != fault.n) return false;
  fault.armed = false;  // the log's own calls below must not count
  if (const char* log = std::getenv("IMGREBUILD_FAULT_LOG")) {
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      (void)!write(fd, "made\n", 5);
      close(fd);
    }
  }
  fault.armed = true;
  if (fault.signal != 0) {
    (void)raise(fault.signal);
    return false;  // the call itself goes on
  }
  return true;
}

const char* const kKindNames[kKinds] = {"open",   "read", "write",   "close",
                                        "rename", "sync", "dirsync", "alloc"};

void write_counts() {
  const char* path = std::getenv("IMGREBUILD_FAULT_COUNTS");
  if (path == nullptr) return;
  fault.armed = false;
  char line[256];
  int used = 0;
  for (int k = 0; k < kKinds; ++k) {
    used += std::snprintf(line + used, sizeof line - used, "%s%s=%ld", k > 0 ? " " : "",
                          kKindNames[k], fault.calls[k]);
  }
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    (void)!write(fd, line, used);
    close(fd);
  }
}

ssize_t cookie_write(void* cookie, const char* buffer, std::size_t size) {
  const auto fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
  if (now(kWrite)) {
    if (fault.error != 0) {
      errno = fault.error;
      return -1;
    }
    (void)!write(fd, buffer, size / 2);
    errno = ENOSPC;
    return -1;
  }
  return write(fd, buffer, size);
}

// The streams made with fopencookie() that are open, and their descriptors.
struct CookieStream {
  std::FILE* file = nullptr;
  int fd = -1;
};
CookieStream cookie_streams[16];

int cookie_close(void* cookie) {
  const auto fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
  for (CookieStream& c : cookie_streams) {
    if (c.fd == fd) c = CookieStream{};
  }
  return close(fd);
}

}  // namespace

extern "C" {

std::FILE* __wrap_fopen(const char* path, const char* mode) {
  if (now(kOpen)) {
    errno = fault.error;
    return nullptr;
  }
  if (mode[0] != 'w' || std::strchr(mode, '+') != nullptr) return __real_fopen(path, mode);
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (std::strchr(mode, 'x') != nullptr) flags |= O_EXCL;
  const int fd = open(path, flags, 0666);
  if (fd < 0) return nullptr;
  char cookie_mode[] = "w";
  const cookie_io_functions_t io{nullptr, cookie_write, nullptr, cookie_close};
  std::FILE* file =
      fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), cookie_mode, io);
  if (file != nullptr) {
    for (CookieStream& c : cookie_streams) {
      if (c.file != nullptr) continue;
      c = CookieStream{file, fd};
      break;
    }
  }
  if (file == nullptr) {
    // The C library takes the stream's memory before it opens the file: a file that was created
    // here is no more there when the stream cannot be had.
    const int error = errno;
    close(fd);
    if ((flags & O_EXCL) != 0) unlink(path);
    errno = error;
  }
  return file;
}

std::size_t __wrap_fread(void* buffer, std::size_t size, std::size_t count, std::FILE* file) {
  if (now(kRead)) {
    errno = fault.error;
    file->_flags |= _IO_ERR_SEEN;  // as the C library marks a stream whose read failed
    return 0;
  }
  return __real_fread(buffer, size, count, file);
}

ssize_t __wrap_read(int fd, void* buffer, std::size_t size) {
  if (now(kRead)) {
    errno = fault.error;
    return -1;
  }
  return __real_read(fd, buffer, size);
}

int __wrap_fclose(std::FILE* file) {
  const int r = __real_fclose(file);
  if (now(kClose)) {
    errno = fault.error;
    return EOF;
  }
  return r;
}

int __wrap_rename(const char* from, const char* to) {
  if (now(kRename)) {
    errno = fault.error;
    return -1;
  }
  return __real_rename(from, to);
}

int __wrap_fileno(std::FILE* file) {
  for (const CookieStream& c : cookie_streams) {
    if (c.file == file) return c.fd;
  }
  return __real_fileno(file);
}

int __wrap_fsync(int fd) {
  struct stat st {};
  const bool dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  if (now(dir ? kDirSync : kSync)) {
    errno = fault.error;
    return -1;
  }
  return __real_fsync(fd);
}

void* malloc(std::size_t size) {
  if (now(kAlloc)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  if (now(kAlloc)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}
void* realloc(void* memory, std::size_t size) {
  if (now(kAlloc)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(memory, size);
}

}  // extern "C"

// As the C++ library's own: the new-handler, when there is one, or std::bad_alloc.
void* operator new(std::size_t size) {
  for (;;) {
    if (void* p = malloc(size == 0 ? 1 : size)) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept { __libc_free(memory); }
void operator delete[](void* memory) noexcept { __libc_free(memory); }
void operator delete(void* memory, std::size_t) noexcept { __libc_free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { __libc_free(memory); }

int main(int argc, char** argv) {
  if (const char* setting = std::getenv("IMGREBUILD_FAULT")) {
    const char* const* kinds = kKindNames;
    char kind[16] = "", how[16] = "";
    if (std::sscanf(setting, "%15s %ld %15s", kind, &fault.n, how) != 3) {
      std::fprintf(stderr, "fault hook: IMGREBUILD_FAULT: not KIND N HOW: %s\n", setting);
      return 99;
    }
    for (int k = 0; k < kKinds; ++k) {
      if (std::strcmp(kinds[k], kind) == 0) fault.kind = static_cast<Kind>(k);
    }
    const struct {
      const char* name;
      int value;
    } signals[] = {
        {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGKILL", SIGKILL}};
    for (const auto& sig : signals) {
      if (std::strcmp(sig.name, how) == 0) fault.signal = sig.value;
    }
    fault.error = std::strcmp(how, "partial") == 0 || fault.signal != 0 ? 0 : errno_named(how);
    if (fault.kind == kNone || fault.error < 0 || fault.n < 1) {
      std::fprintf(stderr, "fault hook: IMGREBUILD_FAULT: unknown kind or errno: %s\n", setting);
      return 99;
    }
    fault.armed = true;
    (void)std::atexit(write_counts);
  }
  return IMGREBUILD_HOOKED_MAIN(argc, argv);
}
