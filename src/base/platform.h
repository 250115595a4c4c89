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

// Which file a name stands for: two names of one file (another spelling of its path, a link)
// give equal identities, the device and file number on POSIX systems, the volume and file index
// on Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index == other.index;
  }
};

// Fills `identity` for the file that `path` names; false when there is none or it cannot be
// looked at. Allocates nothing.
bool identify_file(const char* path, FileIdentity& identity);

// Takes `bytes` of zero-filled memory for one large buffer kept for the whole run. On Linux it
// is an anonymous mapping aligned to 2 MiB that asks for transparent huge pages, so that
// touching it takes a few page faults instead of thousands, and a page is only zeroed (by the
// system) when it is first touched; elsewhere an ordinary zero-filled allocation. Returns
// nullptr when the memory cannot be had.
void* allocate_large(std::size_t bytes);

// Gives back what allocate_large(bytes) returned; `bytes` must be the same. Null is ignored.
void release_large(void* memory, std::size_t bytes) noexcept;

// --- Files that are read or written, and the signals while they are written ---------------

// The error that the functions below give for a file that is there but is not a regular file (a
// FIFO, a device, a socket); a directory gives EISDIR.
inline constexpr int kNotARegularFile = -1;

// Opens `path` for reading, as fopen(path, "rb") would, when it names a regular file (through
// any symlinks). Never blocks, on a FIFO neither. Returns the stream, or nullptr with `error` set
// to the system's error of the call that failed, EISDIR or kNotARegularFile. Allocates nothing
// but the stream.
std::FILE* open_regular_to_read(const char* path, int& error);

// How open_output() opens a file.
enum class OutputOpening {
  kExisting,  // as fopen(path, "r+b"): the file must exist, its bytes stay until overwritten
  kEmptied,   // as fopen(path, "wb"): created if absent, else emptied
};

// Opens `path` for writing as `how` says, when it names a regular file or (kEmptied) nothing.
// Never blocks, on a FIFO neither, and neither empties nor creates anything but a regular file.
// Returns the stream, or nullptr with `error` set as open_regular_to_read() sets it.
std::FILE* open_output(const char* path, OutputOpening how, int& error);

// Holds back the signals that ask a process to end (SIGINT, SIGTERM, SIGHUP, SIGQUIT) from here
// until let_ending_signals_act(), which lets one that came meanwhile act at once. Nothing on
// Windows. Not nested.
void hold_ending_signals();
void let_ending_signals_act();

// Makes a write beyond the file size limit fail (to be reported like any failed write) instead
// of ending the process with SIGXFSZ. Does nothing where there is no such signal.
void ignore_file_size_limit_signal();

}  // namespace imgrebuild
