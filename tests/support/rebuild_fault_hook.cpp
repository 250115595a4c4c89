// Linked, with allocation_hook.cpp, into a copy of imgrebuild of its own, with the link options
// --wrap=open, --wrap=read, --wrap=close, --wrap=fread, --wrap=ferror, --wrap=clearerr,
// --wrap=fwrite and --wrap=fclose; it defines write() itself, which the C++ library's standard
// output calls. It fails one call of the program's own, as the environment variable
// IMGREBUILD_FAULT says: "CALL:N:KIND", the Nth call (from 1) of
//   open    open()                    KIND enoent, eacces, emfile, enomem, eintr (once)
//   read    read() or fread()         KIND eio, eintr (nothing read), eintr-part (half read: with
//                                          fread() and the error, with read() half and no
//                                          error, as a signal after part of the bytes leaves
//                                          it), short (half read, no error)
//   fwrite  fwrite()                  KIND enospc, eio, efbig, eintr, eintr-part, short,
//                                          sigint, sigterm, sighup, sigquit (half written, the
//                                          signal raised, then the rest written)
//   stdout  write() to descriptor 1   KIND epipe, eio, eintr, short
//   close   close() or fclose()       KIND eio, enospc, eintr (the file is closed all the same)
// A failed fread() or fwrite() leaves its stream's error indicator set until clearerr(), as the C
// library does. At exit, writes the calls it counted to the file that IMGREBUILD_FAULT_LOG names:
// "open=7 read=12 fwrite=2 stdout=1 close=7 hit=1", hit 1 when the fault was made.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
int __real_open(const char* path, int flags, ...);
ssize_t __real_read(int fd, void* buffer, std::size_t size);
int __real_close(int fd);
std::size_t __real_fread(void* buffer, std::size_t size, std::size_t count, std::FILE* file);
std::size_t __real_fwrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* file);
int __real_ferror(std::FILE* file);
void __real_clearerr(std::FILE* file);
int __real_fclose(std::FILE* file);
ssize_t __write(int fd, const void* buffer, std::size_t size);  // the C library's own
}

namespace {

enum Call { kOpen, kRead, kFwrite, kStdout, kClose, kCalls };
const char* const kCallNames[kCalls] = {"open", "read", "fwrite", "stdout", "close"};

struct Fault {
  int call = -1;
  long nth = 0;
  char kind[16] = "";
};

Fault fault;
long counts[kCalls];
bool hit;
std::FILE* failed_stream;  // the stream whose error indicator a fault has set

[[gnu::constructor(102)]] void read_fault() {
  const char* setting = std::getenv("IMGREBUILD_FAULT");
  if (setting == nullptr) return;
  char call[16] = "";
  if (std::sscanf(setting, "%15[a-z]:%ld:%15s", call, &fault.nth, fault.kind) != 3) return;
  for (int c = 0; c < kCalls; ++c) {
    if (std::strcmp(call, kCallNames[c]) == 0) fault.call = c;
  }
}

// Counts a call; true when it is the one to fail.
bool fails(Call call) { return ++counts[call] == fault.nth && fault.call == call && (hit = true); }

bool is(const char* kind) { return std::strcmp(fault.kind, kind) == 0; }

int error_named() {
  static const struct {
    const char* name;
    int error;
  } kErrors[] = {{"enoent", ENOENT}, {"eacces", EACCES},   {"emfile", EMFILE}, {"enomem", ENOMEM},
                 {"eintr", EINTR},   {"eio", EIO},         {"enospc", ENOSPC}, {"efbig", EFBIG},
                 {"epipe", EPIPE},   {"eintr-part", EINTR}};
  for (const auto& e : kErrors) {
    if (is(e.name)) return e.error;
  }
  return 0;
}

int signal_named() {
  if (is("sigint")) return SIGINT;
  if (is("sigterm")) return SIGTERM;
  if (is("sighup")) return SIGHUP;
  if (is("sigquit")) return SIGQUIT;
  return 0;
}

struct Log {
  ~Log() {
    const char* path = std::getenv("IMGREBUILD_FAULT_LOG");
    if (path == nullptr) return;
    char line[160];
    const int n =
        std::snprintf(line, sizeof line,
                      "open=%ld read=%ld fwrite=%ld stdout=%ld close=%ld hit=%d\n", counts[kOpen],
                      counts[kRead], counts[kFwrite], counts[kStdout], counts[kClose], hit ? 1 : 0);
    const int fd = __real_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || n <= 0) return;
    (void)!__write(fd, line, static_cast<std::size_t>(n));
    __real_close(fd);
  }
} log_at_exit;

}  // namespace

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = va_arg(args, int);
  va_end(args);
  if (fails(kOpen)) {
    errno = error_named();
    return -1;
  }
  return __real_open(path, flags, mode);
}

std::size_t __wrap_fread(void* buffer, std::size_t size, std::size_t count, std::FILE* file) {
  if (!fails(kRead)) return __real_fread(buffer, size, count, file);
  if (is("short")) return __real_fread(buffer, size, count / 2, file);
  const std::size_t got = is("eintr-part") ? __real_fread(buffer, size, count / 2, file) : 0;
  failed_stream = file;
  errno = error_named();
  return got;
}

std::size_t __wrap_fwrite(const void* buffer, std::size_t size, std::size_t count,
                          std::FILE* file) {
  if (!fails(kFwrite)) return __real_fwrite(buffer, size, count, file);
  if (const int signal = signal_named()) {
    const std::size_t half = __real_fwrite(buffer, size, count / 2, file);
    (void)std::raise(signal);
    return half +
           __real_fwrite(static_cast<const char*>(buffer) + half * size, size, count - half, file);
  }
  if (is("short")) return __real_fwrite(buffer, size, count / 2, file);
  const std::size_t put = is("eintr-part") ? __real_fwrite(buffer, size, count / 2, file) : 0;
  failed_stream = file;
  errno = error_named();
  return put;
}

int __wrap_ferror(std::FILE* file) { return file == failed_stream ? 1 : __real_ferror(file); }

void __wrap_clearerr(std::FILE* file) {
  if (file == failed_stream) failed_stream = nullptr;
  __real_clearerr(file);
}

ssize_t __wrap_read(int fd, void* buffer, std::size_t size) {
  if (!fails(kRead)) return __real_read(fd, buffer, size);
  if (is("short") || is("eintr-part")) return __real_read(fd, buffer, size / 2);
  errno = error_named();
  return -1;
}

int __wrap_close(int fd) {
  const int result = __real_close(fd);
  if (!fails(kClose)) return result;
  errno = error_named();
  return -1;
}

int __wrap_fclose(std::FILE* file) {
  if (file == failed_stream) failed_stream = nullptr;
  const int result = __real_fclose(file);
  if (!fails(kClose)) return result;
  errno = error_named();
  return EOF;
}

// Standard output's writes, from the C++ library.
ssize_t write(int fd, const void* buffer, std::size_t size) {
  if (fd != 1 || !fails(kStdout)) return __write(fd, buffer, size);
  if (is("short")) return __write(fd, buffer, size / 2);
  errno = error_named();
  return -1;
}

}  // extern "C"
