// What an output's bytes would be, taken before it is written: a stream that keeps a 128-bit
// digest and the length of the bytes written to it, and the bytes themselves while they fit in
// its room, so that an output whose bytes have not changed since it was last written is left as
// it is, and one that changed is written from the bytes kept instead of being made again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace imgrebuild::cover {

struct Digest {
  std::uint64_t a = 0, b = 0;
  std::uint64_t length = 0;
  bool operator==(const Digest& other) const {
    return a == other.a && b == other.b && length == other.length;
  }
};

// The digest of `n` bytes at once, as the stream would take them.
Digest digest_of(const void* bytes, std::size_t n);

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
  // The running digest: two lanes over 8-byte words, the bytes of a word not yet whole.
  std::uint64_t lane_a_ = 0, lane_b_ = 0, length_ = 0;
  unsigned char tail_[8] = {};
  std::size_t tail_used_ = 0;
};

}  // namespace imgrebuild::cover
