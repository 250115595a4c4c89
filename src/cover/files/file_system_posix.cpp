// What imgcover asks of the system for its files, on POSIX systems (Linux's own where it has
// them).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cover/files/file_system.h"

namespace imgrebuild {

static_assert(PATH_MAX <= kRealPathBytes, "realpath() writes up to PATH_MAX bytes");

bool real_path(const char* path, char* real) { return realpath(path, real) != nullptr; }

bool file_size(const char* path, std::int64_t& size) {
  struct stat st {};
  if (stat(path, &st) != 0) return false;
  size = static_cast<std::int64_t>(st.st_size);
  return true;
}

bool same_file_name(std::string_view a, std::string_view b) { return a == b; }

FileKind kind_of_file(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) return errno == ENOENT ? FileKind::kAbsent : FileKind::kUnknown;
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  return S_ISDIR(st.st_mode) ? FileKind::kDirectory : FileKind::kOther;
}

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

double unix_time() {
  timespec ts{};
  (void)clock_gettime(CLOCK_REALTIME, &ts);
  const long ms = ts.tv_nsec / 1000000;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ms) / 1000.0;
}

#ifdef __GLIBC__
std::FILE* open_byte_sink(TakeBytes take, void* context) {
  struct Sink {
    TakeBytes take;
    void* context;
  };
  // One for the run: the stream is never closed.
  static Sink sink;
  sink = {take, context};
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* bytes, std::size_t n) -> ssize_t {
    const auto* s = static_cast<const Sink*>(cookie);
    s->take(bytes, n, s->context);
    return static_cast<ssize_t>(n);
  };
  return fopencookie(&sink, "w", io);
}
#else
std::FILE* open_byte_sink(TakeBytes /*take*/, void* /*context*/) { return nullptr; }
#endif

}  // namespace imgrebuild
