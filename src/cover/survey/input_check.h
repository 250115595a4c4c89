// What the run asks of every dump file that a job names, as the survey comes to it. The guard of
// the run's outputs and --confine stand above the survey and answer through this.
#pragma once

#include <cstdint>

#include "base/failure.h"

namespace imgrebuild::cover {

class InputCheck {
 public:
  // The entry `name` of the job names the file at `path`. Allocates nothing.
  virtual void named(const char* path, const char* name) = 0;
  // Why the file at `path`, which the job file of the job directory `dir` ("" the current one)
  // names `name` for at most `packets` packets (< 0: no such bound), is not to be read; no
  // failure when it may be. Allocates nothing for paths shorter than 1024 bytes.
  virtual Outcome may_read(const char* name, const char* path, const char* dir,
                           std::int64_t packets) = 0;

 protected:
  ~InputCheck() = default;
};

}  // namespace imgrebuild::cover
