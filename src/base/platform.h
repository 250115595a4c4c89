// What differs between the systems the tool runs on, Windows and the POSIX ones, in one place:
// the few calls into the operating system that the standard library does not make, and the
// rules that are not the same on all of them.
#pragma once

#include <cstddef>
#include <cstdint>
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
