// The checksum that a device reports for its image (--expect=ALGO:HEX): CRC-32 (zlib's) or
// SHA-256 (libgcrypt's) of the image's first imagesize bytes, as the copies settled them. When it
// does not match and bytes stand in conflict, the values their copies gave are tried, a bounded
// number of combinations, and a combination that matches settles them.
#pragma once

#include <cstdint>
#include <string>

#include "cover/survey/image_account.h"

namespace imgrebuild::cover {

enum class ChecksumAlgorithm : std::uint8_t { kCrc32, kSha256 };

// What --expect gives: the algorithm and the digest (4 or 32 bytes).
struct ExpectedChecksum {
  ChecksumAlgorithm algorithm = ChecksumAlgorithm::kCrc32;
  std::uint8_t digest[32] = {};
  int size = 0;
  // The algorithm's name as the reports give it: "crc32" or "sha256".
  const char* name() const { return algorithm == ChecksumAlgorithm::kCrc32 ? "crc32" : "sha256"; }
};

// Reads "crc32:HEX" (8 hex digits) or "sha256:HEX" (64), the name in either case; returns an empty
// string, or what is wrong with it.
std::string parse_expected(const char* value, ExpectedChecksum& expected);

// The outcome of the check, as the reports say it.
enum class CheckResult : std::uint8_t {
  kNone,       // no --expect
  kUnchecked,  // bytes are lacked or not covered: nothing to check yet
  kPassed,     // the image gives the expected digest
  kFailed,     // it does not, whatever values the conflicting bytes take that were tried
};
// "unchecked", "passed", "failed" ("" for kNone).
const char* check_result_name(CheckResult result);

class Checksum {
 public:
  // At most this many bytes in conflict, and combinations of their values, are tried.
  static constexpr int kMaxTriedBytes = 16;
  static constexpr int kMaxCombinations = 64;

  // Takes what the digest needs at once (may throw std::bad_alloc); nothing later allocates.
  explicit Checksum(const ExpectedChecksum& expected);
  ~Checksum();
  Checksum(const Checksum&) = delete;
  Checksum& operator=(const Checksum&) = delete;

  const ExpectedChecksum& expected() const { return expected_; }

  // Checks the image's first `imagesize` bytes in `account` (after its settle()). Where they do
  // not match and bytes stand in conflict, tries their values and settles them in `account` to
  // the combination that matches; `settled` the bytes so settled (0 for none).
  CheckResult check(ImageAccount& account, std::int64_t imagesize, std::int64_t& settled);

 private:
  bool matches(const std::uint8_t* image, std::int64_t imagesize);
  // Tries the values of the `conflicts` bytes in conflict; returns the bytes settled, 0 when no
  // combination tried matches.
  std::int64_t try_values(ImageAccount& account, std::int64_t imagesize, std::int64_t conflicts);

  ExpectedChecksum expected_;
  void* sha256_ = nullptr;  // libgcrypt's handle, opened once
};

}  // namespace imgrebuild::cover
