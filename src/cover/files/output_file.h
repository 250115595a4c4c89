// The files imgcover writes besides its report (--png, --mapfile and any later one): none of them
// may be a file of the job or another of them, and each is written to a new file in its own
// directory that is then renamed onto it, so that it holds either its old bytes or all the new
// ones, never a mix, whatever fails on the way.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/platform.h"
#include "cover/files/file_system.h"
#include "cover/files/output_digest.h"
#include "cover/report/file_problem.h"

namespace imgrebuild::cover {

// Where a path leads: the file itself when it exists, else the directory it would be created in
// and its last name there, so that "same", "./same", "DIR/same", a link, a hard link and another
// mount of the same directory all lead to one place.
struct FilePlace {
  bool exists = false;     // `id` is the file's
  bool dir_known = false;  // (when it does not exist) `id` is its directory's
  FileIdentity id;
  std::string_view name;  // its last name, when it does not exist
};

// Sets `place` for `path`; `dir` is scratch room (nothing is allocated when it holds the path's
// directory part and two characters more).
void locate(const char* path, std::string& dir, FilePlace& place);
// True when `a` and `b` lead to the same file, existing or not.
bool same_place(const FilePlace& a, const FilePlace& b);

class OutputFiles {
 public:
  static constexpr int kMax = 8;
  // The new files of earlier runs that remove_stale() takes away at most, in one run.
  static constexpr int kMaxStale = 64;

  // `max_input_path`: the longest path that check_input() will be given. May throw
  // std::bad_alloc.
  explicit OutputFiles(std::size_t max_input_path);
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Adds the output that `option` ("--png") names: `name` as the user gave it (for messages),
  // `path` as it is opened; at most kMax. Notes where it leads now, and the new files that
  // earlier runs of imgcover, killed outright, left in its directory (see remove_stale()).
  // Returns its number. May throw std::bad_alloc.
  int add(const char* option, const std::string& name, const std::string& path);

  // The name of output `k` as the user gave it.
  const std::string& name(int k) const { return outputs_[k].name; }

  // Before the job is read: the problem of every output that leads to the same file as an
  // earlier output, as the job file `job_file` or as the job's image `image` (kIsJobFile,
  // kSameAsOutput). Nothing is written when there is one. The problems hold until the next call
  // of this or of clash_with_inputs(). Allocates nothing.
  OutputProblems clash_before_reading(const char* job_file, const char* image);
  // While the job is read: notes every output that leads to the same file as the dump file at
  // `path`, which the job file names `name` (at most kMaxLineChars chars). Allocates nothing.
  void check_input(const char* path, const char* name);
  // Notes every output that lies in the directory `dir` (by identity), a job directory whose
  // job file was not read whole (`dir_name` as the user gave it, at most kMaxLineChars chars):
  // its dump files are not all known, so no file in it is written. Allocates nothing.
  void check_dir(const char* dir, const char* dir_name);
  // After the reading: the problem of every output noted by check_input() or check_dir()
  // (kIsDumpFile, kInUnreadDir), held as clash_before_reading()'s are. Nothing is to be written
  // when there is one. Allocates nothing.
  OutputProblems clash_with_inputs();
  // After the first reading, when nothing clashes: removes every new file that add() found
  // beside an output whose process is gone, that is a regular file of this user with no other
  // name, and that is no file of the job (clash_before_reading() and check_input() compare
  // them), if it is still the same file; nothing while a job was not read whole (check_dir()).
  // Once it has removed them, later calls do nothing. Allocates nothing.
  void remove_stale();
  // Before another reading of the job: forgets what check_input() and check_dir() noted, and
  // notes anew where each output leads (a file or a directory may have come or gone since).
  // Allocates nothing.
  void forget_inputs();

  // Writes output `k`: `write(std::FILE*)` writes its bytes and returns false when a write
  // fails. The stream is a new file beside the output, buffered in `buffer` (`bytes`), flushed,
  // synced to the disk, closed and renamed onto the output, whose directory is then synced; a
  // device or a pipe is written as it stands. Returns no problem when all of it is done;
  // kNotWritten (kFifoUnread for a FIFO that no process reads) when anything up to the rename
  // fails: the output is then as it was and the new file is gone; or kDirNotSynced when only
  // that fails (sync_directory()): the output then holds its new bytes, but a crash could still
  // bring back the old ones. Allocates nothing but the stream, which stdio takes on every open.
  // `size`, when above 0, is how long the output will be: a new file's blocks are reserved for it
  // before it is written (reserve_file_space()).
  //
  // Once digest_with() has been called, the bytes are first made into its stream: when they are
  // those that this run last wrote to the output and the file there is still the one it wrote
  // (the same file, size and time of its last write), nothing is written and true is returned;
  // else the new file is written from the bytes kept, or made again where they did not fit.
  template <typename Write>
  OutputProblem write(int k, char* buffer, std::size_t bytes, Write&& write,
                      std::int64_t size = 0) {
    if (digest_ != nullptr) {
      const bool made = write(digest_->begin());
      switch (settle(k, made)) {
        case Settled::kUnchanged:
          return {};
        case Settled::kKept:
          return write_file(
              k, buffer, bytes, [this](std::FILE* file) { return digest_->put_kept(file); }, size);
        case Settled::kMakeAgain:
          break;
      }
    }
    return write_file(k, buffer, bytes, write, size);
  }

  // An output is synced to the disk (its file, and its directory after the rename) at most once
  // per `ms` milliseconds, 0 every time it is written; between, it is renamed into place unsynced
  // (a crash may then lose its new bytes, or leave it empty). Allocates nothing.
  void sync_at_most_every(std::int64_t ms) { sync_ms_ = ms; }
  // Syncs every output written since it was last synced, when it is still the file written;
  // the problem (kNotSynced) of each that cannot be, held as clash_before_reading()'s are.
  // Allocates nothing but the streams.
  OutputProblems sync_written();

  // Outputs are compared with what this run last wrote to them, through `digest` (which must
  // be usable()) before they are written. Allocates nothing.
  void digest_with(OutputDigest& digest) { digest_ = &digest; }
  // Every output holds what this run last wrote to it, as the file it wrote (see write()).
  // Allocates nothing.
  bool as_written() const;
  // The outputs left as they were, since the start, because their bytes had not changed.
  std::int64_t unchanged() const { return unchanged_; }

 private:
  // What this run last wrote to an output.
  struct LastWrite {
    bool known = false;  // `digest` is what this run wrote there, which `file` then held
    Digest digest;
    FileIdentity file;
  };
  struct Output {
    const char* option = "";
    std::string name;  // as given
    std::string path;  // as opened
    std::string temp;  // the new file beside it
    FilePlace place;
    bool in_place = false;  // a device or a pipe: written as it stands
    // kIsDumpFile when check_input() found it to be a dump file, kInUnreadDir when check_dir()
    // found it in a job directory not read whole.
    OutputFault clash = OutputFault::kNone;
    std::string input;            // that dump file, as the job file names it, or that directory
    bool unsynced = false;        // written since it was last synced
    std::int64_t synced_at = -1;  // when it was last synced: steady milliseconds, -1 never
    LastWrite last;
  };

  template <typename Write>
  OutputProblem write_file(int k, char* buffer, std::size_t bytes, Write&& write,
                           std::int64_t size) {
    std::FILE* file = nullptr;
    if (const OutputProblem opened = open(k, buffer, bytes, file); opened.failed()) return opened;
    if (!outputs_[k].in_place) reserve_file_space(file, size);
    errno = 0;
    const bool written = write(file);
    return close(k, file, written);
  }

  enum class Settled { kUnchanged, kKept, kMakeAgain };
  // After output `k`'s bytes were made into the digest's stream (`made`: without a failure):
  // whether they are to be written, and from where.
  Settled settle(int k, bool made);
  // Output `k` now holds the bytes of the digest settle() took, or else (`ok` false) unknown ones.
  void note_written(int k, bool ok);
  // The file at `o`'s path is still the one this run wrote there, unchanged since.
  static bool still_written(const Output& o);

  // Sets `file` to the stream that output `k` is written through, or returns why there is none.
  OutputProblem open(int k, char* buffer, std::size_t bytes, std::FILE*& file);
  OutputProblem close(int k, std::FILE* file, bool written);
  // Output `k`'s problem `fault`, with `error` (errno) or EIO when no call of the system failed.
  OutputProblem problem(int k, OutputFault fault, int error = 0) const;
  // Output `k` was not written: `error` why.
  OutputProblem not_written(int k, int error);

  // A new file of an earlier run, gone, that remove_stale() takes away unless it is an input.
  struct Stale {
    std::string path;
    FileIdentity id;
    bool input = false;
  };
  void find_stale(const std::string& path);
  void mark_input(const FilePlace& place);

  // The new files of earlier runs, and the directories already looked at for them.
  struct StaleFiles {
    Stale files[kMaxStale];
    int count = 0;
    std::string dirs[kMax];
    int dir_count = 0;
  };

  Output outputs_[kMax];
  int count_ = 0;
  OutputProblem problems_[kMax];  // what the last clash or sync found
  StaleFiles stale_;
  bool inputs_unknown_ = false;  // check_dir() was called: a job was not read whole
  std::string dir_;              // scratch room for locate()
  OutputDigest* digest_ = nullptr;
  Digest made_;              // the bytes settle() took
  bool made_known_ = false;  // `made_` is theirs
  std::int64_t unchanged_ = 0;
  std::int64_t sync_ms_ = 0;
};

}  // namespace imgrebuild::cover
