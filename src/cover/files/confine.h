// --confine: what the job file of a job from elsewhere may make imgcover read. Only files inside
// its job directory, and no dump file larger than its entry's packets can take.
#pragma once

#include <cstdint>
#include <memory>

#include "base/failure.h"

namespace imgrebuild::cover {

// The most bytes that a line of a dump file takes and still is a packet: the longest line that is
// read whole (its line feed counted) and the carriage return before its line feed.
inline constexpr std::int64_t kMaxPacketLineBytes = 2000;

class Confinement {
 public:
  // May throw std::bad_alloc.
  Confinement();

  // Why the file at `path`, which the job file of the job directory `dir` ("" the current one)
  // names `name`, is not to be read: a kReadFileOpen failure with the error kOutsideJobDir when
  // `name` names a file by itself or goes up a directory (a ".." between separators, '\' taken
  // for one too), or when `path` leads, through symbolic links, out of `dir`; with the error
  // kLargerThanItsPackets, the largest size allowed as its detail, when the file holds more than
  // `packets` lines of kMaxPacketLineBytes (`packets` < 0: no such bound). No failure when it
  // may be read, or when it cannot be looked at: opening it then says why. Allocates nothing
  // for paths shorter than 1024 bytes.
  Outcome check(const char* name, const char* path, const char* dir, std::int64_t packets);

 private:
  std::unique_ptr<char[]> dir_real_, path_real_;
};

}  // namespace imgrebuild::cover
