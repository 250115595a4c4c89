// What imgcover asks of the system for the files it writes and the names it is given: what a
// name leads to, a new file's disk space and its writing back, the temporary file that a signal
// removes, the left-overs of runs that have ended, and the time its outputs are stamped with.
// One header, a POSIX file and a Windows file; base/platform.h has what every program asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "base/platform.h"

namespace imgrebuild {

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

// A stream open for writing whose bytes, as its buffer gives them up, go to `take(bytes, n,
// context)` and nowhere else; null where the system makes no such stream (the GNU C library
// does) or cannot make one now. Opened once, it serves any number of writes.
using TakeBytes = void (*)(const char* bytes, std::size_t n, void* context);
std::FILE* open_byte_sink(TakeBytes take, void* context);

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

// Opens `path`, a device or a pipe that is written as it stands, for writing in binary mode.
// A FIFO that no process reads is refused at once (null, errno ENXIO on POSIX systems) instead
// of waiting for a reader. Returns null with errno set when it fails. Allocates only the stream.
std::FILE* open_in_place_to_write(const char* path);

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

// True when `a` and `b` are the same name within one directory: byte for byte, but on Windows
// letters A to Z equal a to z, as its file systems compare them.
bool same_file_name(std::string_view a, std::string_view b);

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

// Seconds since 1970-01-01 00:00:00 UTC, with milliseconds.
double unix_time();

}  // namespace imgrebuild
