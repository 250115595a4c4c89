// What differs between the systems the programs run on, Windows and the POSIX ones: the few
// calls into the operating system that the standard library does not make and that the reading
// of a job or more than one program needs, and the rules that are not the same on all systems.
// platform_posix.cpp and platform_windows.cpp implement it, one of them chosen by the build;
// platform.cpp holds what reads the same on both. A program's own calls live in its own room.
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

// True when `c` separates the directories of a path: '/', on Windows '\' too.
bool is_path_separator(char c);

// The separator that join_path() puts between a directory and a name: '/', on Windows '\'.
char path_separator();

// Which file a name stands for: two names of one file (another spelling of its path, a link)
// give equal identities, the device and file number on POSIX systems, the volume and file index
// on Windows.
// `size`, the file's bytes when it was looked at, and `modified`, the time of its last write then
// (in the system's own units), are no part of its identity.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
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

// Whether some process holds the file that `file` (open for reading) reads open for writing:
// kNo where the system tells (on Linux by a read lease, which it refuses while a writer has the
// file open), else kYes or kUnknown. Allocates nothing.
enum class Writers { kNo, kYes, kUnknown };
Writers writers_of(std::FILE* file);
// The same for a file that open_input() opened (declared below).
struct InputFile;
Writers writers_of(const InputFile& file);

// --- Files written beside their target and renamed onto it ---

// Creates the file `path`, which must not exist yet, for writing in binary mode, with the mode a
// new file gets (read and write for all, less the umask). Returns null with errno set (EEXIST
// when the name is taken). Allocates only the stream itself, as fopen() does.
std::FILE* create_new_file(const char* path);

// Renames the file `from` to `to`, replacing a file of that name at once, so that `to` names
// either the old file or the new one and nothing between (on Windows as MoveFileEx() with
// MOVEFILE_REPLACE_EXISTING does). False with errno set when it fails.
bool replace_file(const char* from, const char* to);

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

// The number of this process, to tell apart the temporary files of runs at the same time.
unsigned long process_number();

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

// Moves `file` on to byte `offset` (at most its size) for the next read_input(), and takes the
// bytes before it off its size; false with errno set when that fails.
bool skip_input(InputFile& file, std::int64_t offset);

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
