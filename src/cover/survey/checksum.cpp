/*
 * Parses an expected digest into bytes, hashes the first imagesize bytes of an account's values
 * and compares the two. A check first counts the byte states and stops when some byte was never
 * placed. If the image matches as it stands, its conflicting bytes are settled to the values they
 * hold; otherwise a small set of conflicts is tried in combination, writing candidates into the
 * same account that is hashed. The libgcrypt handle is opened once and reused for each hash.
 */
#include "cover/survey/checksum.h"

#include <gcrypt.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace imgrebuild::cover {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `a` need not end after its `n` chars. Only `a` is lowered, so `b` must be given in lower case.
bool same_name(const char* a, std::size_t n, const char* b) {
  if (std::strlen(b) != n) return false;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = a[k] >= 'A' && a[k] <= 'Z' ? static_cast<char>(a[k] - 'A' + 'a') : a[k];
    if (c != b[k]) return false;
  }
  return true;
}

}  // namespace

// `expected` is filled in along the way, so after an error it may be partly written; use it only
// when the returned string is empty.
std::string parse_expected(const char* value, ExpectedChecksum& expected) {
  const char* colon = std::strchr(value, ':');
  if (colon == nullptr) return "--expect wants ALGO:HEX (crc32:HEX or sha256:HEX)";
  const auto n = static_cast<std::size_t>(colon - value);
  if (same_name(value, n, "crc32")) {
    expected.algorithm = ChecksumAlgorithm::kCrc32;
    expected.size = 4;
  } else if (same_name(value, n, "sha256")) {
    expected.algorithm = ChecksumAlgorithm::kSha256;
    expected.size = 32;
  } else {
    return "--expect: unknown algorithm '" + std::string(value, n) + "' (crc32 or sha256)";
  }
  const char* hex = colon + 1;
  // The exact length, checked first, keeps both the reads of `hex` and the writes to `digest` in
  // bounds.
  if (std::strlen(hex) != 2 * static_cast<std::size_t>(expected.size)) {
    return std::string("--expect: ") + expected.name() + " wants " +
           std::to_string(2 * expected.size) + " hex digits";
  }
  for (int k = 0; k < expected.size; ++k) {
    const int hi = hex_digit(hex[2 * k]), lo = hex_digit(hex[2 * k + 1]);
    if (hi < 0 || lo < 0) return std::string("--expect: '") + hex + "' is not hexadecimal";
    // The first digit is the high half: "a1" gives 10 << 4 | 1 = 161.
    expected.digest[k] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return "";
}

const char* check_result_name(CheckResult result) {
  switch (result) {
    case CheckResult::kUnchecked:
      return "unchecked";
    case CheckResult::kPassed:
      return "passed";
    case CheckResult::kFailed:
      return "failed";
    case CheckResult::kNone:
      break;
  }
  return "";
}

Checksum::Checksum(const ExpectedChecksum& expected) : expected_(expected) {
  // CRC-32 needs no handle; `sha256_` stays null, which the destructor tests.
  if (expected_.algorithm != ChecksumAlgorithm::kSha256) return;
  // The library's own start, then a handle kept for every survey (gcry_md_reset() between).
  if (gcry_check_version(nullptr) == nullptr) throw std::bad_alloc();
  (void)gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  (void)gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  gcry_md_hd_t handle = nullptr;
  if (gcry_md_open(&handle, GCRY_MD_SHA256, 0) != 0) throw std::bad_alloc();
  sha256_ = handle;
}

Checksum::~Checksum() {
  if (sha256_ != nullptr) gcry_md_close(static_cast<gcry_md_hd_t>(sha256_));
}

bool Checksum::matches(const std::uint8_t* image, std::int64_t imagesize) {
  if (expected_.algorithm == ChecksumAlgorithm::kCrc32) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most a uInt at a time.
    for (std::int64_t at = 0; at < imagesize;) {
      const auto n = static_cast<uInt>(std::min<std::int64_t>(imagesize - at, 1 << 30));
      crc = crc32(crc, image + at, n);
      at += n;
    }
    // High byte first, the order in which parse_expected() stores the digits: 0x12345678 becomes
    // 12 34 56 78.
    const std::uint8_t digest[4] = {
        static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
        static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
    return std::memcmp(digest, expected_.digest, 4) == 0;
  }
  auto* const handle = static_cast<gcry_md_hd_t>(sha256_);
  // Reading the digest finalizes the handle, so each new hash must start from a reset.
  gcry_md_reset(handle);
  gcry_md_write(handle, image, static_cast<std::size_t>(imagesize));
  return std::memcmp(gcry_md_read(handle, GCRY_MD_SHA256), expected_.digest, 32) == 0;
}

namespace {

// The bytes in conflict hold the right values: each settled to its own.
std::int64_t settle_standing(ImageAccount& account, std::int64_t imagesize) {
  std::int64_t settled = 0;
  for (std::int64_t p = 0; p < imagesize;) {
    // A run has one state throughout, so testing its first position is enough.
    const std::int64_t end = account.end_of_run(p, imagesize);
    if (account.state(p) == ByteState::kConflict) {
      for (std::int64_t q = p; q < end; ++q) account.settle_to(q, account.value(q));
      settled += end - p;
    }
    p = end;
  }
  return settled;
}

}  // namespace

CheckResult Checksum::check(ImageAccount& account, std::int64_t imagesize, std::int64_t& settled) {
  settled = 0;
  const ByteCounts counts = account.count(imagesize);
  if (counts[ByteState::kLacked] > 0 || counts[ByteState::kUncovered] > 0) {
    return CheckResult::kUnchecked;
  }
  const std::int64_t conflicts = counts[ByteState::kConflict];
  if (matches(account.values(), imagesize)) {
    if (conflicts > 0) settled = settle_standing(account, imagesize);
    return CheckResult::kPassed;
  }
  // With no conflict there is nothing to vary, and more than kMaxTriedBytes would not fit the
  // arrays of try_values().
  if (conflicts == 0 || conflicts > kMaxTriedBytes) return CheckResult::kFailed;
  settled = try_values(account, imagesize, conflicts);
  return settled > 0 ? CheckResult::kPassed : CheckResult::kFailed;
}

std::int64_t Checksum::try_values(ImageAccount& account, std::int64_t imagesize,
                                  std::int64_t conflicts) {
  // The bytes in conflict and their values; one the dispute table lost cannot be tried.
  std::int64_t at[kMaxTriedBytes];
  std::uint8_t values[kMaxTriedBytes][ImageAccount::kMaxValues];
  std::uint8_t last[kMaxTriedBytes];
  int choices[kMaxTriedBytes];
  int n = 0;
  std::int64_t combinations = 1;
  for (std::int64_t k = 0; k < account.disputes() && n < kMaxTriedBytes; ++k) {
    const std::int64_t p = account.disputed_at(k);
    if (p >= imagesize || account.state(p) != ByteState::kConflict) continue;
    std::int32_t copies[ImageAccount::kMaxValues];
    choices[n] = account.candidates(p, values[n], copies);
    at[n] = p;
    // Kept so that a failed search can put back the value the byte had.
    last[n] = account.value(p);
    combinations *= choices[n];
    ++n;
  }
  // Nothing has been changed yet. At two values a byte, six bytes give 64 combinations and are
  // tried; seven give 128 and are not.
  if (n != conflicts || combinations > kMaxCombinations) return 0;
  for (std::int64_t c = 0; c < combinations; ++c) {
    // `c` is read as a number whose digits have the bases `choices[b]`, so each combination comes
    // up once. With choices 2 and 3, c = 3 picks index 3 % 2 = 1, then 1 % 3 = 1.
    std::int64_t rest = c;
    for (int b = 0; b < n; ++b) {
      account.set_value(at[b], values[b][rest % choices[b]]);
      rest /= choices[b];
    }
    if (matches(account.values(), imagesize)) {
      // All `n` bytes are settled, including those whose value did not change, so the result
      // equals `conflicts`.
      for (int b = 0; b < n; ++b) account.settle_to(at[b], account.value(at[b]));
      return n;
    }
  }
  for (int b = 0; b < n; ++b) account.set_value(at[b], last[b]);
  return 0;
}

}  // namespace imgrebuild::cover
