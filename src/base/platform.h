// What differs between the systems the tool runs on, Windows and the POSIX ones, in one place:
// the few calls into the operating system that the standard library does not make, and the
// rules that are not the same on all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace imgrebuild {

// Makes a write to a pipe whose reader has gone fail (to be reported like any failed write)
// instead of ending the process with SIGPIPE. Does nothing where there is no such signal.
void ignore_broken_pipe();

// Makes standard output pass bytes as they stand. On Windows the stream would otherwise turn
// the "\n" of every "\r\n" into "\r\n" again, so that each line ended in CR CR LF; elsewhere it
// already does. Call before anything is written to it.
void set_binary_stdout();

// The process's exit status for a run's status: its low 8 bits, as POSIX systems keep them, so
// that a failed run (-1) ends with 255 on Windows too, where -1 would read as 4294967295 and
// escape a batch file's "if errorlevel 1".
int process_status(int run_status);

// Sets `path` to `name` when `name` names a file by itself, else to `dir`, a separator unless
// `dir` is empty or ends in one, and `name`. A name that begins with '/' names a file by
// itself; on Windows so does one that begins with '\' (as "\\server\share\..." does) or with a
// drive letter and a colon ("C:\...", "C:/..."), and '\' separates directories as '/' does.
// Allocates nothing when `path` has the room.
void join_path(std::string& path, std::string_view dir, const char* name);

// True when `name` names a file by itself, whatever directory it is joined to (join_path()'s
// rule): it begins with '/', on Windows also with '\' or a drive letter and a colon.
bool names_file_by_itself(const char* name);

// The room that real_path() needs.
inline constexpr std::size_t kRealPathBytes = 4096;
// Sets `real` (kRealPathBytes) to the absolute name of what `path` leads to, every symbolic link
// followed and every "." and ".." taken away (realpath() on POSIX systems; on Windows the full
// path name, links not followed). False with errno set when there is nothing there or it
// cannot be looked at. Allocates nothing for paths shorter than 1024 bytes.
bool real_path(const char* path, char* real);

// Sets `size` to the size of the file that `path` leads to; false when it cannot be looked at.
// Allocates nothing.
bool file_size(const char* path, std::int64_t& size);

// Which file a name stands for: two names of one file (another spelling of its path, a link)
// give equal identities, the device and file number on POSIX systems, the volume and file index
// on Windows.
// `size`, the file's bytes when it was looked at, is no part of its identity.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index == other.index;
  }
};

// Fills `identity` for the file that `path` names; false when there is none or it cannot be
// looked at. Allocates nothing.
bool identify_file(const char* path, FileIdentity& identity);

// The same, and `sole` true when `path` is no symbolic link and names a regular file of one
// hard link: no name but its own leads to the file, except through a symbolic link. Always
// false on Windows. Allocates nothing.
bool identify_file(const char* path, FileIdentity& identity, bool& sole);

// The names in one directory that may lead elsewhere than to the directory entry of their own
// name: its symbolic links, and the entries whose kind the system does not say.
struct DirectoryLinks {
  static constexpr int kMaxNames = 32;
  static constexpr std::size_t kNameRoom = 256;  // a name of at most 255 bytes, and its NUL
  int count = 0;
  char names[kMaxNames][kNameRoom];
  alignas(8) char listing[32768];  // room for the system's listing of the directory
};

// Fills `links` from a listing of directory `dir` ("" the current one). False when it cannot be
// had so: on systems other than Linux, for a directory that cannot be listed, and for one with
// more such names than `links` has room for. Allocates nothing.
bool find_directory_links(const char* dir, DirectoryLinks& links);

// --- Files that imgcover writes: a new file beside the target, renamed onto it. ---

// What a name leads to, following symbolic links.
enum class FileKind {
  kAbsent,     // nothing there (or a link that leads nowhere)
  kRegular,    // a regular file
  kDirectory,  // a directory
  kOther,      // a device, a pipe, a socket
  kUnknown,    // it cannot be looked at (no search permission, a name too long); errno says why
};
// The kind of what `path` names. Allocates nothing.
FileKind kind_of_file(const char* path);

// Creates the file `path`, which must not exist yet, for writing in binary mode, with the mode a
// new file gets (read and write for all, less the umask). Returns null with errno set (EEXIST
// when the name is taken). Allocates only the stream itself, as fopen() does.
std::FILE* create_new_file(const char* path);

// Opens `path`, a device or a pipe that is written as it stands, for writing in binary mode.
// A FIFO that no process reads is refused at once (null, errno ENXIO on POSIX systems) instead
// of waiting for a reader. Returns null with errno set when it fails. Allocates only the stream.
std::FILE* open_in_place_to_write(const char* path);

// Whether some process holds the file that `file` (open for reading) reads open for writing:
// kNo where the system tells (on Linux by a read lease, which it refuses while a writer has the
// file open), else kYes or kUnknown. Allocates nothing.
enum class Writers { kNo, kYes, kUnknown };
Writers writers_of(std::FILE* file);
// The same for a file that open_input() opened (declared below).
struct InputFile;
Writers writers_of(const InputFile& file);

// Renames the file `from` to `to`, replacing a file of that name at once, so that `to` names
// either the old file or the new one and nothing between (on Windows as MoveFileEx() with
// MOVEFILE_REPLACE_EXISTING does). False with errno set when it fails.
bool replace_file(const char* from, const char* to);

// Asks the system to reserve `bytes` bytes of disk for `file`, a new regular file about to be
// written that long, without changing its size (fallocate() with FALLOC_FL_KEEP_SIZE on Linux):
// its blocks are then taken at once instead of write by write. Does nothing elsewhere, and
// nothing when the system declines (a file system without it, no room: the writes then say so).
void reserve_file_space(std::FILE* file, std::int64_t bytes);

// Passes what the stream `file` holds to the system and asks it to begin writing the file's
// bytes so far to the disk (sync_file_range() with SYNC_FILE_RANGE_WRITE on Linux), without
// waiting for them: the sync before a rename then has less left to wait for. Only the flush
// elsewhere. A failure shows in the stream's error indicator (the flush) or is left to the
// writes and the sync that follow.
void start_writeback(std::FILE* file);

// Forces the bytes of `file`, a regular file whose stream is flushed, to the disk (fsync() on
// POSIX systems, _commit() on Windows), so that a crash after a later rename cannot leave its
// new name on a file without them. False with errno set when it fails. Allocates nothing.
bool sync_file(std::FILE* file);

// Forces the names in the directory `dir` to the disk, so that a rename in it lasts through a
// crash: POSIX systems open it read-only, fsync() it and close it; on Windows, whose file systems
// keep their names in order themselves, there is nothing to do. True, as when there is nothing
// to do, where the system refuses it: a directory that may be written but not read (EACCES), a
// file system that does not sync directories (EINVAL). False with errno set on any other
// failure. Allocates nothing.
bool sync_directory(const char* dir);

// Where the last name of `path` begins: after its last separator ('/', and on Windows '\' or
// the colon of a drive letter), 0 when it has none.
std::size_t last_name_start(std::string_view path);

// True when `a` and `b` are the same name within one directory: byte for byte, but on Windows
// letters A to Z equal a to z, as its file systems compare them.
bool same_file_name(std::string_view a, std::string_view b);

// The number of this process, to tell apart the temporary files of runs at the same time.
unsigned long process_number();

// The new file that is being written (a path of at most kMaxNotedPath bytes; a longer one is
// not noted), which a signal that ends the process removes first (see
// remove_noted_file_on_ending_signals()). One at a time: noting another forgets the first.
// Allocates nothing; a handler may read what is noted at any moment.
inline constexpr std::size_t kMaxNotedPath = 4096;
void note_new_file(const char* path);
void forget_new_file();

// Calls `found(name, context)` for every name in the directory `dir` but "." and ".."; false
// when it cannot be read. Allocates what the system's reading of a directory takes.
bool for_each_name(const char* dir, void (*found)(const char* name, void* context), void* context);

// True when `path` itself (a symbolic link is not followed) is a regular file that this user
// owns and that has no other name (one link); `identity` is then its own. Never on Windows.
// Allocates nothing.
bool identify_lone_own_file(const char* path, FileIdentity& identity);

// True when there is no process numbered `pid` (any more). Never on Windows, where no process is
// taken for gone. Allocates nothing.
bool process_gone(unsigned long pid);

// Makes SIGINT, SIGTERM and SIGHUP remove the noted new file, if any (with unlink(), which a
// signal handler may call), and then end the process by the same signal, as they end it without
// a handler. Nothing on Windows.
void remove_noted_file_on_ending_signals();

// An exclusive lock on the file `path`, created (empty) when it is not there and left in place
// afterwards: flock() on POSIX systems, LockFileEx() on Windows. lock() waits until no other
// process holds it; false with errno set when the file cannot be opened or locked. The lock
// goes with the object, and with the process when it ends.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { unlock(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool lock(const char* path);
  void unlock();

 private:
  std::intptr_t handle_ = -1;
};

// --- end of the files that imgcover writes ---

// Takes `bytes` of zero-filled memory for one large buffer kept for the whole run. On Linux it
// is an anonymous mapping aligned to 2 MiB that asks for transparent huge pages, so that
// touching it takes a few page faults instead of thousands, and a page is only zeroed (by the
// system) when it is first touched; elsewhere an ordinary zero-filled allocation. Returns
// nullptr when the memory cannot be had.
// With `huge` false, the mapping asks for small pages, for memory of which only a few bytes here
// and there are written; advise_huge_pages() asks for huge ones later, where it turns out that
// most of it will be (a no-op elsewhere).
void* allocate_large(std::size_t bytes, bool huge = true);
void advise_huge_pages(void* memory, std::size_t bytes) noexcept;

// Gives back what allocate_large(bytes) returned; `bytes` must be the same. Null is ignored.
void release_large(void* memory, std::size_t bytes) noexcept;

// --- Files that are read or written, and the signals while they are written ---------------

// The error that the functions below give for a file that is there but is not a regular file (a
// FIFO, a device, a socket); a directory gives EISDIR.
inline constexpr int kNotARegularFile = -1;

// Opens `path` for reading, as fopen(path, "rb") would, when it names a regular file (through
// any symlinks). Never blocks, on a FIFO neither. Returns the stream, or nullptr with `error` set
// to the system's error of the call that failed, EISDIR or kNotARegularFile. Sets `size` to the
// file's size when it was opened (from the same look at the open file that found it regular).
// Allocates nothing but the stream.
std::FILE* open_regular_to_read(const char* path, int& error, std::int64_t& size);
inline std::FILE* open_regular_to_read(const char* path, int& error) {
  std::int64_t size = 0;
  return open_regular_to_read(path, error, size);
}

// A regular file open for reading through its descriptor, without a stream: POSIX read(), the C
// library's _read() on Windows.
struct InputFile {
  int fd = -1;
  std::int64_t size = 0;  // its size when it was opened
};

// Opens `path` for reading as open_regular_to_read() does, into `file`; false with `error` set
// as that sets it. Allocates nothing.
bool open_input(const char* path, InputFile& file, int& error);

// Reads up to `bytes` bytes of `file` into `buffer`: how many it read, 0 at the end of the file,
// -1 with errno set when it failed (EINTR: a signal came before anything was read).
std::ptrdiff_t read_input(const InputFile& file, void* buffer, std::size_t bytes);

// Closes what open_input() opened, if anything; read only, so nothing is lost when it fails.
void close_input(InputFile& file);

// How open_output() opens a file.
enum class OutputOpening {
  kExisting,  // as fopen(path, "r+b"): the file must exist, its bytes stay until overwritten
  kEmptied,   // as fopen(path, "wb"): created if absent, else emptied
};

// Opens `path` for writing as `how` says, when it names a regular file or (kEmptied) nothing.
// Never blocks, on a FIFO neither, and neither empties nor creates anything but a regular file.
// Returns the stream, or nullptr with `error` set as open_regular_to_read() sets it. Sets
// `*created` (when given) to whether the file was created by this call.
std::FILE* open_output(const char* path, OutputOpening how, int& error, bool* created = nullptr);

// Holds back the signals that ask a process to end (SIGINT, SIGTERM, SIGHUP, SIGQUIT) from here
// until let_ending_signals_act(), which lets one that came meanwhile act at once. Nothing on
// Windows. Not nested.
void hold_ending_signals();
void let_ending_signals_act();

// Makes a write beyond the file size limit fail (to be reported like any failed write) instead
// of ending the process with SIGXFSZ. Does nothing where there is no such signal.
void ignore_file_size_limit_signal();
// ---- The processor ----

// The instruction set extensions of the processor that the SIMD code uses, each only when the
// system also saves the registers it needs (for AVX2 the 256-bit ones, for AVX-512 the 512-bit
// ones and the mask registers). All false on processors other than x86 and with compilers other
// than GCC and clang.
struct ProcessorFeatures {
  bool ssse3 = false;
  bool avx2 = false;
  bool avx512bw = false;    // AVX-512 F and BW: 64 bytes a register, byte masks
  bool avx512vbmi = false;  // and VBMI: byte shuffles across the whole register
};

// Asks the processor (and, through it, the system) at each call; a caller keeps the answer.
// Allocates nothing.
ProcessorFeatures processor_features() noexcept;

}  // namespace imgrebuild

// ---- Watching a job (imgcover --watch) ----
namespace imgrebuild {

// True when standard output is a terminal.
bool stdout_is_terminal();

// The columns and rows of the terminal on standard output; false when it is none or they cannot
// be had. On Windows it also turns on the console's handling of escape sequences.
bool terminal_size(int& columns, int& rows);

// Lowers the process to the lowest scheduling priority (nice 19 on POSIX systems, the idle
// priority class on Windows). Failing to is no error.
void lower_priority();

// Seconds since 1970-01-01 00:00:00 UTC, with milliseconds.
double unix_time();

// Waits for changes in a few directories at once: inotify on Linux (one watch each), elsewhere a
// look at the names, sizes and times of their files at every wait. SIGINT, SIGTERM and SIGHUP
// (Ctrl+C and Ctrl+Break on Windows) end every wait at once; stop_requested() then says so. All its
// memory is taken at construction.
class DirectoryWatch {
 public:
  enum class Wake { kChanged, kTimeout, kStopped };
  // Directories one watch follows; those past it are not watched.
  static constexpr int kMaxDirs = 64;
  // A name in directory `dir` (its number, 0 on) whose changes do not count (the program's own
  // outputs).
  using Ignore = bool (*)(int dir, const char* name, const void* context);

  // Watches `dirs[0]` to `dirs[count - 1]` ("" the current directory).
  DirectoryWatch(const char* const* dirs, int count, Ignore ignore, const void* context);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Returns kChanged as soon as a file of one of the directories changed since the last call (or
  // since construction), kStopped when a stop was requested, else kTimeout after `timeout_ms`
  // milliseconds (< 0: no timeout).
  Wake wait(std::int64_t timeout_ms);

  // True once SIGINT, SIGTERM or SIGHUP came.
  static bool stop_requested();

 private:
  struct State;
  State* s_;
};

}  // namespace imgrebuild
