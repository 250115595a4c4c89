// The shared calls into the system, for Windows (the C library's and Win32's).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/platform.h"
#include "base/windows_api.h"

namespace imgrebuild {

// Windows raises no SIGPIPE: a write to a closed pipe fails in the call itself, so there is no
// signal to turn off.
void ignore_broken_pipe() {}

// In the C library's text mode each line feed would go out as a carriage return and a line feed,
// which would damage binary output.
void set_binary_stdout() { (void)_setmode(_fileno(stdout), _O_BINARY); }

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

char path_separator() { return '\\'; }

// A drive letter counts even without a separator after it, so "C:x" passes as well as "C:\x" and
// "\x". An empty name gives false: the terminator at name[0] ends the test before name[1] is read.
bool names_file_by_itself(const char* name) {
  const bool drive =
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':';
  return drive || is_path_separator(name[0]);
}

// Gives the index just past the last separator: 4 for "dir\a.txt", and the path's own size when it
// ends in a separator.
std::size_t last_name_start(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !is_path_separator(path[start - 1])) --start;
  // Without a separator a drive prefix still parts the name, so "C:a.txt" gives 2.
  if (start == 0 && path.size() >= 2 && path[1] == ':') start = 2;
  return start;
}

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileA() open a directory as well. `identity` is
// written only on success.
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
  // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 would be
  // undefined.
  identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  identity.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  // This is the FILETIME count, in steps of 100 nanoseconds since 1601, not a Unix time.
  identity.modified =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  return true;
}

bool identify_file(const char* path, FileIdentity& identity, bool& sole) {
  sole = false;
  return identify_file(path, identity);
}

bool find_directory_links(const char* /*dir*/, DirectoryLinks& /*links*/) { return false; }

// The memory comes zeroed, or as nullptr on failure, and goes back through release_large(), whose
// free() matches this calloc().
void* allocate_large(std::size_t bytes, bool /*huge*/) { return std::calloc(1, bytes); }

void advise_huge_pages(void* /*memory*/, std::size_t /*bytes*/) noexcept {}

void release_large(void* memory, std::size_t /*bytes*/) noexcept { std::free(memory); }

namespace {
// A stream just opened on `path`, kept when it is a regular file, whose size it sets `size` to.
std::FILE* keep_if_regular(std::FILE* file, int& error, std::int64_t& size) {
  // Zeroed so that a failed _fstat64() leaves no directory type in the mode; the error is then
  // kNotARegularFile. A refused stream is closed here, so the caller has nothing to release.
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
  // Looked at before the open, because "wb" would already have emptied or opened whatever the name
  // stands for.
  const bool there = _stat64(path, &st) == 0;
  if (there && (st.st_mode & _S_IFMT) != _S_IFREG) {
    error = (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : kNotARegularFile;
    return nullptr;
  }
  // "r+b" creates nothing, so only a name that was not there and is opened to be emptied counts as
  // created. The value has a meaning only together with a returned stream.
  if (created != nullptr) *created = !there && how == OutputOpening::kEmptied;
  std::FILE* file = std::fopen(path, how == OutputOpening::kExisting ? "r+b" : "wb");
  if (file == nullptr) {
    error = errno;
    return nullptr;
  }
  std::int64_t size = 0;
  // Checked again on the open stream, since the name may have come to stand for something else
  // after _stat64(). The size is not passed on.
  return keep_if_regular(file, error, size);
}

// On success `file` holds the descriptor until close_input(); on failure the descriptor is closed
// here and `file` is left as it was.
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

// One call reads at most 1 GiB, so a request for 3 GiB comes back short and the caller has to ask
// again. 0 means the end of the file, -1 a failure with errno set.
std::ptrdiff_t read_input(const InputFile& file, void* buffer, std::size_t bytes) {
  const unsigned most = 1U << 30;  // _read() takes an unsigned count and returns an int
  return _read(file.fd, buffer, bytes < most ? static_cast<unsigned>(bytes) : most);
}

// `offset` counts from the start of the file, while `size` becomes what is left: size 100 and
// offset 30 leave 70. A second call would seek from the start again but subtract from the reduced
// size.
bool skip_input(InputFile& file, std::int64_t offset) {
  if (offset < 0 || offset > file.size) {
    errno = EINVAL;
    return false;
  }
  if (_lseeki64(file.fd, offset, SEEK_SET) < 0) return false;
  file.size -= offset;
  return true;
}

void close_input(InputFile& file) {
  if (file.fd >= 0) (void)_close(file.fd);
  // Marks the file as closed, so that a second call does not close a descriptor number that may
  // since belong to another file.
  file.fd = -1;
}

void hold_ending_signals() {}
void let_ending_signals_act() {}
void ignore_file_size_limit_signal() {}

std::FILE* create_new_file(const char* path) {
  // _O_EXCL makes the call fail with EEXIST when the name is taken, so an existing file is not
  // overwritten.
  const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    // _fdopen() did not take over the descriptor, so it is closed here; errno is kept across
    // _close(), which may change it.
    const int error = errno;
    (void)_close(fd);
    errno = error;
  }
  return file;
}

Writers writers_of(std::FILE* /*file*/) { return Writers::kUnknown; }
Writers writers_of(const InputFile& /*file*/) { return Writers::kUnknown; }

bool replace_file(const char* from, const char* to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails rather than turning into a copy;
  // it ends as EIO below.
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

// Only what has reached the descriptor is synced, so the stream's own buffer must be flushed with
// fflush() first.
bool sync_file(std::FILE* file) {
  const int fd = _fileno(file);
  // _commit() is FlushFileBuffers() on the file's handle, with its failure as an errno.
  return fd >= 0 && _commit(fd) == 0;
}

bool sync_directory(const char* /*dir*/) { return true; }

unsigned long process_number() { return GetCurrentProcessId(); }

}  // namespace imgrebuild
