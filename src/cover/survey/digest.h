// The digest that tells whether bytes have changed: 128 bits and the length of the bytes, taken
// at once or a piece at a time, the same either way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgrebuild::cover {

struct Digest {
  std::uint64_t a = 0, b = 0;
  std::uint64_t length = 0;
  bool operator==(const Digest& other) const {
    return a == other.a && b == other.b && length == other.length;
  }
};

// The digest of `n` bytes at once.
Digest digest_of(const void* bytes, std::size_t n);

// The digest of bytes given a piece at a time. Allocates nothing.
class RunningDigest {
 public:
  RunningDigest();
  void add(const unsigned char* bytes, std::size_t n);
  // The digest of every byte added so far (more may be added after).
  Digest digest() const;

 private:
  // Two lanes over 8-byte words, the bytes of a word not yet whole.
  std::uint64_t lane_a_, lane_b_, length_ = 0;
  unsigned char tail_[8] = {};
  std::size_t tail_used_ = 0;
};

}  // namespace imgrebuild::cover
