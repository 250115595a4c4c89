// The files a survey read, as they were when it read them, so that a watch can tell that none of
// them has changed since and leave the next survey out: it would read the same bytes again and
// write what is already there; or that the dump files did no more than grow, so that the next
// survey reads only what was appended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/platform.h"
#include "cover/survey/digest.h"

namespace imgrebuild::cover {

class InputLog {
 public:
  static constexpr std::int32_t kMaxFiles = std::int32_t{1} << 16;
  static constexpr std::size_t kPathBytes = std::size_t{1} << 22;
  // The bytes at the end of a file that tell a file whose time alone changed (a `touch`) from one
  // written anew at the same size.
  static constexpr std::size_t kTail = 4096;

  // Takes all its memory (may throw std::bad_alloc).
  InputLog();

  // Forgets every file, before a survey. Allocates nothing.
  void clear();
  // The survey is about to read the file at `path` (or to find it missing): notes it as it is
  // now. Allocates nothing.
  void note(const char* path);
  // Likewise a dump file, whose time of last write counts for newest_dump().
  void note_dump(const char* path);
  // How many files were noted since clear(): the last one noted is file noted() - 1.
  std::int32_t noted() const { return count_; }
  const char* path(std::int32_t k) const { return paths_.get() + files_[k].path_at; }
  // Dump file `k` was read as far as its byte `end`: noted at that size again, with the last
  // kTail bytes before it, so that a later look tells whether it changed or only grew.
  void read_to(std::int32_t k, std::uint64_t end);
  // The latest time of last write (nanoseconds since 1970) of the dump files noted since clear()
  // that are there, 0 when none is.
  std::int64_t newest_dump() const { return newest_dump_; }
  // Likewise a directory the survey reads from: only whether it is there, and which it is.
  void note_dir(const char* path);
  // Every file noted since clear() is as it was noted: there still or still missing, the same
  // file (device and number), of the same size and, where its time of last write changed, with
  // the same last kTail bytes (that time is then taken as the file's). False when more files
  // were noted than the log holds, or none. Allocates nothing.
  bool unchanged();
  // As unchanged(), but a dump file that only grew (the same file, larger, its kTail bytes
  // before its old size as they were) counts as unchanged, and grown(k) then tells it so;
  // newest_dump() is that of the files as they are now. False when anything else changed.
  bool unchanged_but_growth();
  bool grown(std::int32_t k) const { return files_[k].grown; }

 private:
  struct File {
    std::size_t path_at = 0;
    bool exists = false;
    bool dir = false;   // noted by note_dir()
    bool dump = false;  // noted by note_dump()
    bool grown = false;
    FileIdentity id;
    Digest tail;
  };
  // The digest of the last kTail bytes of the file at `path`, whose size is `size`; false when
  // they cannot be read.
  bool tail_of(const char* path, std::uint64_t size, Digest& tail);
  void add(const char* path, bool dir);
  // How file `f` at `path` stands now: false when changed; `grew` when it only grew, which only
  // a dump file may.
  bool look(File& f, const char* path, bool& grew);

  std::unique_ptr<File[]> files_;
  std::unique_ptr<char[]> paths_;
  std::unique_ptr<unsigned char[]> block_;
  std::int32_t count_ = 0;
  std::size_t paths_used_ = 0;
  bool overflow_ = false;
  std::int64_t newest_dump_ = 0;
};

}  // namespace imgrebuild::cover
