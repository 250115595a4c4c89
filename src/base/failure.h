// Every way the shared reading of a job can fail, as a value; each program words it itself.
#pragma once

#include <cstdint>

namespace imgrebuild {

enum class Failure {
  kNone,
  kNoMemory,        // the run's buffers cannot be allocated
  kReadFileOpen,    // the job file or a dump file cannot be opened or read
  kWriteFileOpen,   // "output.bin" cannot be opened, or is there but is not a regular file
  kOutputIsInput,   // "output.bin" is the job file or one of the dump files it names
  kWriteFile,       // "output.bin" cannot take all its bytes or cannot be closed
  kHeaderNoValue,   // header line `detail` is missing or holds no value
  kImagesizeRange,  // `outsize` would not fit the image
  kLineMissing,     // the job file ends before entry line `detail`
  kEntryRange,      // the entry line lacks a number or its range does not fit
  kNotImageData,    // a dump line's ID `detail` is not image data
  kUnknownSimd,     // IMGREBUILD_SIMD names no converter of dump lines
};

// What a step of a run came to: kNone, or the failure that ends the run with its message.
struct [[nodiscard]] Outcome {
  Failure failure = Failure::kNone;
  std::int64_t detail = 0;
  // Why the system refused, for a failure of a file (kReadFileOpen, kWriteFileOpen, kWriteFile):
  // the error (errno) of the call that failed, captured right after it, or kNotARegularFile;
  // 0 when no call failed (a write that fell short, say).
  int error = 0;

  bool failed() const { return failure != Failure::kNone; }
};

}  // namespace imgrebuild
