// What an output's bytes would be, taken before it is written: a stream that keeps a 128-bit
// digest and the length of the bytes written to it, and the bytes themselves while they fit in
// its room, so that an output whose bytes have not changed since it was last written is left as
// it is, and one that changed is written from the bytes kept instead of being made again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "cover/survey/digest.h"

namespace imgrebuild::cover {

class OutputDigest {
 public:
  // Bytes kept for writing them out again; an output longer than that is made twice.
  static constexpr std::size_t kRoom = std::size_t{8} << 20;

  // Takes its memory and its stream (may throw std::bad_alloc); usable() is false where the
  // system makes no such stream.
  OutputDigest();
  ~OutputDigest();
  OutputDigest(const OutputDigest&) = delete;
  OutputDigest& operator=(const OutputDigest&) = delete;

  bool usable() const { return stream_ != nullptr; }
  // The stream for the next output's bytes, emptied. Allocates nothing.
  std::FILE* begin();
  // The digest of the bytes written since begin(); false when the stream failed. Allocates
  // nothing.
  bool finish(Digest& digest);
  // All the bytes since begin() are kept.
  bool kept() const { return !overflow_; }
  // Writes the bytes kept to `file`; false when that fails.
  bool put_kept(std::FILE* file) const;

 private:
  static void take(const char* bytes, std::size_t n, void* context);
  void add(const unsigned char* bytes, std::size_t n);

  std::FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  std::unique_ptr<unsigned char[]> kept_;
  std::size_t kept_used_ = 0;
  bool overflow_ = false;
  RunningDigest running_;
};

}  // namespace imgrebuild::cover
