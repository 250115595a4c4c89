// Linked into a copy of a program of its own, with the link options --wrap=fopen, --wrap=fdopen,
// --wrap=vsnprintf and --wrap=__vsnprintf_chk (what vsnprintf becomes in a build with
// _FORTIFY_SOURCE), and --wrap=fread and --wrap=read where IMGREBUILD_ARM_AT_FIRST_READ is
// defined. From the
// first message the program formats (imgrebuild's comes right after its start), or from its
// first fread() or read() (imgcover's first read of the job file, after its start), every
// allocation fails: malloc and its kin (which libstdc++'s operator new uses too) return null,
// operator new throws std::bad_alloc. One allocation is let through and counted: the stream that
// fopen() or fdopen() itself takes for each file it opens, which the GNU C library allocates on
// every call and no caller can provide. At exit, writes what it saw to the file named by the
// environment variable IMGREBUILD_ALLOCATION_LOG, as "armed=1 refused_new=0 refused_malloc=0
// fopen_streams=9".
//
// With IMGREBUILD_REFUSE_ALLOCATION=N in the environment it refuses instead only the Nth
// allocation (from 1) that the program asks for from the start of its own code (the C and C++
// libraries' start before it is not counted), malloc and operator new alike, and lets every
// other one through; the log then reads "refused_nth=N of=M", M the allocations counted.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* memory);
std::FILE* __real_fopen(const char* path, const char* mode);
std::FILE* __real_fdopen(int fd, const char* mode);
int __real_vsnprintf(char* buffer, std::size_t size, const char* format, va_list args);
int __real___vsnprintf_chk(char* buffer, std::size_t size, int flag, std::size_t length,
                           const char* format, va_list args);
std::size_t __real_fread(void* buffer, std::size_t size, std::size_t count, std::FILE* file);
ssize_t __real_read(int fd, void* buffer, std::size_t size);
}

namespace {

// Zero before any constructor runs: allocations while the program starts are let through.
bool armed;
int inside_fopen;
long refused_new;
long refused_malloc;
long fopen_streams;

// IMGREBUILD_REFUSE_ALLOCATION: the allocation to refuse (0: none, and the mode is off), and the
// allocations counted so far.
long refuse_nth;
long counted;
bool counting;

bool let_through() {
  if (counting) {
    if (++counted == refuse_nth) {
      errno = ENOMEM;
      return false;
    }
    return true;
  }
  if (!armed) return true;
  if (inside_fopen > 0) {
    ++fopen_streams;
    return true;
  }
  ++refused_malloc;
  errno = ENOMEM;
  return false;
}

// Writes the log when the program ends.
struct Log {
  ~Log() {
    armed = false;
    const bool counted_mode = counting;
    counting = false;
    const char* path = std::getenv("IMGREBUILD_ALLOCATION_LOG");
    if (path == nullptr) return;
    char line[160];
    const int n =
        counted_mode
            ? std::snprintf(line, sizeof line, "refused_nth=%ld of=%ld\n", refuse_nth, counted)
            : std::snprintf(line, sizeof line,
                            "armed=%d refused_new=%ld refused_malloc=%ld fopen_streams=%ld\n",
                            armed_once ? 1 : 0, refused_new, refused_malloc, fopen_streams);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || n <= 0) return;
    (void)!write(fd, line, static_cast<std::size_t>(n));
    close(fd);
  }
  bool armed_once = false;
} log_at_exit;

// Before the program's own static objects are made, after the libraries' start.
[[gnu::constructor(101)]] void start_counting() {
  const char* nth = std::getenv("IMGREBUILD_REFUSE_ALLOCATION");
  if (nth == nullptr) return;
  refuse_nth = std::strtol(nth, nullptr, 10);
  counting = refuse_nth > 0;
}

// The first message: the start is over.
void arm() {
  if (counting) return;
  armed = true;
  log_at_exit.armed_once = true;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return let_through() ? __libc_malloc(size) : nullptr; }
void* calloc(std::size_t count, std::size_t size) {
  return let_through() ? __libc_calloc(count, size) : nullptr;
}
void* realloc(void* memory, std::size_t size) {
  return let_through() ? __libc_realloc(memory, size) : nullptr;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return let_through() ? __libc_memalign(alignment, size) : nullptr;
}
void* memalign(std::size_t alignment, std::size_t size) {
  return let_through() ? __libc_memalign(alignment, size) : nullptr;
}
int posix_memalign(void** memory, std::size_t alignment, std::size_t size) {
  if (!let_through()) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *memory = p;
  return 0;
}

std::FILE* __wrap_fopen(const char* path, const char* mode) {
  ++inside_fopen;
  std::FILE* file = __real_fopen(path, mode);
  --inside_fopen;
  return file;
}

std::FILE* __wrap_fdopen(int fd, const char* mode) {
  ++inside_fopen;
  std::FILE* file = __real_fdopen(fd, mode);
  --inside_fopen;
  return file;
}

int __wrap_vsnprintf(char* buffer, std::size_t size, const char* format, va_list args) {
  arm();
  return __real_vsnprintf(buffer, size, format, args);
}

int __wrap___vsnprintf_chk(char* buffer, std::size_t size, int flag, std::size_t length,
                           const char* format, va_list args) {
  arm();
  return __real___vsnprintf_chk(buffer, size, flag, length, format, args);
}

#ifdef IMGREBUILD_ARM_AT_FIRST_READ
std::size_t __wrap_fread(void* buffer, std::size_t size, std::size_t count, std::FILE* file) {
  arm();
  return __real_fread(buffer, size, count, file);
}

ssize_t __wrap_read(int fd, void* buffer, std::size_t size) {
  arm();
  return __real_read(fd, buffer, size);
}
#endif

}  // extern "C"

void* operator new(std::size_t size) {
  if (counting) {
    if (void* p = let_through() ? __libc_malloc(size == 0 ? 1 : size) : nullptr) return p;
    throw std::bad_alloc();
  }
  if (armed) {
    ++refused_new;
    throw std::bad_alloc();
  }
  if (void* p = __libc_malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept { __libc_free(memory); }
void operator delete[](void* memory) noexcept { __libc_free(memory); }
void operator delete(void* memory, std::size_t) noexcept { __libc_free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { __libc_free(memory); }
