#include "dump/packet_line.h"

#include <cstddef>
#include <optional>

#include "base/text.h"
#include "dump/hex.h"

// The SIMD converters need SSSE3 or AVX2, which an x86 processor may or may not have: their
// functions alone are compiled for them, so that the rest of the build runs on any x86-64, and
// the widest one the processor runs is chosen when the program starts. Other processors and
// compilers, and Windows builds, take the table.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(_WIN32)
#define IMGREBUILD_X86_SIMD 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace imgrebuild {
namespace {

bool is_image_id(std::uint32_t id) { return id == 0xC0 || id == 0xC1; }

void keep_head(PacketValues& values) {
  for (int k = 0; k < kFirstPayloadValue; ++k) values.da[k] = values.bytes[k];
}

#ifdef IMGREBUILD_X86_SIMD

// Where the characters of 16 values lie in the 48 characters that one step loads: the high
// digit of value i at 3 * i + high, its low digit at 3 * i + low, the blank next to it at
// 3 * i + blank. `at[what][r]` gathers them from the r-th 16 characters (-1: from none of them),
// `what` being 0 for the high digits, 1 for the low ones, 2 for the blanks. Each row is written
// twice, once for each 16-byte half of a 32-byte register.
struct Gather {
  alignas(32) std::int8_t at[3][3][32];
};

constexpr Gather gather_masks(int high, int low, int blank) {
  Gather g{};
  const int offset[3] = {high, low, blank};
  for (int what = 0; what < 3; ++what) {
    for (int r = 0; r < 3; ++r) {
      for (int i = 0; i < 32; ++i) {
        const int c = 3 * (i % 16) + offset[what];
        g.at[what][r][i] = static_cast<std::int8_t>(c / 16 == r ? c % 16 : -1);
      }
    }
  }
  return g;
}

// Steps 0 to 9 take values 16 s to 16 s + 15 from character 48 s on, each followed by its blank.
// The last step takes values 152 to 167 from character 455 on, where the blank before each
// value comes first, so that it reads no character past the line's 503.
constexpr Gather kStep = gather_masks(0, 1, 2);
constexpr Gather kLastStep = gather_masks(1, 2, 0);
constexpr std::size_t kLastStepChar = 3 * (kPacketValues - 16) - 1;
constexpr int kWholeSteps = 10;

// Digit classes by the high and the low half of a character: 1 for '0' to '9', 2 for 'A' to 'F'
// and 'a' to 'f'; a character is a hex digit when the classes of its halves share a bit. The
// value of a digit is its low half, plus 9 when its high half is that of a letter.
struct Nibbles {
  alignas(32) std::int8_t high_class[32], low_class[32], high_add[32];
};
constexpr Nibbles kNibbles = [] {
  Nibbles n{};
  for (int i = 0; i < 32; ++i) {
    const int h = i % 16;
    n.high_class[i] = static_cast<std::int8_t>(h == 3 ? 1 : h == 4 || h == 6 ? 2 : 0);
    n.low_class[i] = static_cast<std::int8_t>((h <= 9 ? 1 : 0) | (h >= 1 && h <= 6 ? 2 : 0));
    n.high_add[i] = static_cast<std::int8_t>(h == 4 || h == 6 ? 9 : 0);
  }
  return n;
}();

// Steps of 16 values in a 16-byte register (SSSE3), or two steps at once, one in each half of a
// 32-byte register (AVX2): the same operations in both widths.

__attribute__((target("ssse3"))) inline __m128i load16(const std::int8_t* v) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(v));
}

__attribute__((target("ssse3"))) inline __m128i gather16(const __m128i (&text)[3],
                                                         const std::int8_t (&at)[3][32]) {
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(text[0], load16(at[0])),
                                   _mm_shuffle_epi8(text[1], load16(at[1]))),
                      _mm_shuffle_epi8(text[2], load16(at[2])));
}

// The values of 16 hex digits; lanes that are no hex digit come out 0xFF in `bad`.
__attribute__((target("ssse3"))) inline __m128i digit_values16(__m128i digits, __m128i& bad) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i low = _mm_and_si128(digits, nibble);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(digits, 4), nibble);
  const __m128i classes = _mm_and_si128(_mm_shuffle_epi8(load16(kNibbles.high_class), high),
                                        _mm_shuffle_epi8(load16(kNibbles.low_class), low));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(classes, _mm_setzero_si128()));
  return _mm_add_epi8(low, _mm_shuffle_epi8(load16(kNibbles.high_add), high));
}

// Converts and checks the 16 values whose 48 characters start at `text`; any character that is
// not what the shape wants sets its lane of `bad`.
__attribute__((target("ssse3"))) inline __m128i step16(const char* text, const Gather& g,
                                                       __m128i& bad) {
  const __m128i chars[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 32))};
  const __m128i high = digit_values16(gather16(chars, g.at[0]), bad);
  const __m128i low = digit_values16(gather16(chars, g.at[1]), bad);
  bad = _mm_or_si128(bad, _mm_xor_si128(gather16(chars, g.at[2]), _mm_set1_epi8(' ')));
  // A valid digit's value takes 4 bits, so shifting 16-bit lanes moves none into the next lane.
  return _mm_or_si128(_mm_slli_epi16(high, 4), low);
}

__attribute__((target("ssse3"))) bool convert_sender_shape_ssse3(const char* text,
                                                                 PacketValues& values) {
  __m128i bad = _mm_setzero_si128();
  for (int s = 0; s < kWholeSteps; ++s) {
    _mm_store_si128(reinterpret_cast<__m128i*>(values.bytes + 16 * s),
                    step16(text + 48 * s, kStep, bad));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(values.bytes + kPacketValues - 16),
                   step16(text + kLastStepChar, kLastStep, bad));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) return false;
  keep_head(values);
  return true;
}

__attribute__((target("avx2"))) inline __m256i load32(const std::int8_t* v) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
}

__attribute__((target("avx2"))) inline __m256i gather32(const __m256i (&text)[3],
                                                        const std::int8_t (&at)[3][32]) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(text[0], load32(at[0])),
                                         _mm256_shuffle_epi8(text[1], load32(at[1]))),
                         _mm256_shuffle_epi8(text[2], load32(at[2])));
}

__attribute__((target("avx2"))) inline __m256i digit_values32(__m256i digits, __m256i& bad) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_and_si256(digits, nibble);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(digits, 4), nibble);
  const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(load32(kNibbles.high_class), high),
                                           _mm256_shuffle_epi8(load32(kNibbles.low_class), low));
  bad = _mm256_or_si256(bad, _mm256_cmpeq_epi8(classes, _mm256_setzero_si256()));
  return _mm256_add_epi8(low, _mm256_shuffle_epi8(load32(kNibbles.high_add), high));
}

// step16() on the 48 characters at `text` in the low half and the 48 after them in the high.
__attribute__((target("avx2"))) inline __m256i step32(const char* text, const Gather& g,
                                                      __m256i& bad) {
  __m256i chars[3];
  for (int r = 0; r < 3; ++r) {
    const auto* first = reinterpret_cast<const __m128i*>(text + 16 * r);
    const auto* second = reinterpret_cast<const __m128i*>(text + 48 + 16 * r);
    chars[r] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(first)),
                                       _mm_loadu_si128(second), 1);
  }
  const __m256i high = digit_values32(gather32(chars, g.at[0]), bad);
  const __m256i low = digit_values32(gather32(chars, g.at[1]), bad);
  bad = _mm256_or_si256(bad, _mm256_xor_si256(gather32(chars, g.at[2]), _mm256_set1_epi8(' ')));
  return _mm256_or_si256(_mm256_slli_epi16(high, 4), low);
}

__attribute__((target("avx2"))) bool convert_sender_shape_avx2(const char* text,
                                                               PacketValues& values) {
  __m256i bad = _mm256_setzero_si256();
  for (int s = 0; s < kWholeSteps; s += 2) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(values.bytes + 16 * s),
                        step32(text + 48 * s, kStep, bad));
  }
  __m128i last_bad = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(values.bytes + kPacketValues - 16),
                   step16(text + kLastStepChar, kLastStep, last_bad));
  const __m256i all_bad = _mm256_or_si256(bad, _mm256_zextsi128_si256(last_bad));
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(all_bad, _mm256_setzero_si256())) != -1) {
    return false;
  }
  keep_head(values);
  return true;
}

// The processor's SSSE3 and AVX2 (with the system's support for its registers), asked once.
struct Features {
  bool ssse3 = false;
  bool avx2 = false;
};

Features cpu_features() noexcept {
  Features f;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return f;
  f.ssse3 = (ecx & bit_SSSE3) != 0;
  // AVX registers need the system to save them: OSXSAVE set, and XCR0 with SSE and AVX state.
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return f;
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 6) != 6) return f;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return f;
  f.avx2 = (ebx & bit_AVX2) != 0;
  return f;
}

const Features kFeatures = cpu_features();
const SenderShapeConverter kSsse3 = kFeatures.ssse3 ? convert_sender_shape_ssse3 : nullptr;
const SenderShapeConverter kAvx2 = kFeatures.avx2 ? convert_sender_shape_avx2 : nullptr;

#else

constexpr SenderShapeConverter kSsse3 = nullptr;
constexpr SenderShapeConverter kAvx2 = nullptr;

#endif

// Why the token-by-token conversion skipped `line`: it met `failed`, a token that reads as no
// number, or ran out of blank-separated values (`failed` empty). A token or a line holding white
// space other than blanks, such as a tab, which does not part values, tells of another separator.
// Reached only for a skipped line, so it may take its time.
SkipReason skip_reason(std::string_view line, std::string_view failed) {
  for (const char c : failed) {
    if (!is_space(c)) return SkipReason::kNotHex;
  }
  for (const char c : line) {
    if (c != ' ' && is_space(c)) return SkipReason::kOtherSeparator;
  }
  return SkipReason::kTooFewValues;
}

// The widest converter this processor runs.
const SenderShapeConverter kSimd = kAvx2 != nullptr ? kAvx2 : kSsse3;

bool convert_sender_shape(const char* text, PacketValues& values) {
  return kSimd != nullptr ? kSimd(text, values) : convert_sender_shape_table(text, values);
}

}  // namespace

bool convert_sender_shape_table(const char* text, PacketValues& values) {
  unsigned pairs = 0;  // every value or-ed in: kNotTwoDigits is set in it after a bad one
  unsigned gaps = 0;   // every separator xor-ed with a blank and or-ed in: 0 while all are blanks
  constexpr int kLast = kPacketValues - 1;
  for (int k = 0; k < kLast; ++k) {
    const unsigned value = two_hex_digits(text + 3 * k);
    pairs |= value;
    values.bytes[k] = static_cast<std::uint8_t>(value);
    gaps |= static_cast<unsigned char>(text[3 * k + 2] ^ ' ');
  }
  const unsigned value = two_hex_digits(text + 3 * kLast);
  pairs |= value;
  values.bytes[kLast] = static_cast<std::uint8_t>(value);
  if ((pairs & kNotTwoDigits) != 0 || gaps != 0) return false;
  keep_head(values);
  return true;
}

SenderShapeConverter simd_sender_shape_converter(Simd width) {
  return width == Simd::kAvx2 ? kAvx2 : kSsse3;
}

LineKind convert_line(std::string_view line, PacketValues& values) {
  SkipReason why{};
  return convert_line(line, values, why);
}

LineKind convert_line(std::string_view line, PacketValues& values, SkipReason& why) {
  // The sender's shape, also with further values after a blank; the values they give are the
  // ones the token-by-token conversion gives for such a line.
  const bool sender_shape = line.size() >= kSenderLineChars &&
                            (line.size() == kSenderLineChars || line[kSenderLineChars] == ' ') &&
                            convert_sender_shape(line.data(), values);
  if (!sender_shape) {
    // Any other shape: blank-separated tokens read one by one as "%x" reads them.
    const std::string_view whole = line;
    for (int k = 0; k < kPacketValues; ++k) {
      const std::string_view token = next_token(line, ' ');
      std::optional<std::uint32_t> value;
      if (token.empty() || !(value = parse_hex_fast(token))) {
        why = skip_reason(whole, token);
        return LineKind::kSkipped;
      }
      if (k < kFirstPayloadValue) values.da[k] = *value;
      values.bytes[k] = static_cast<std::uint8_t>(*value);
      if (k == 0 && !is_image_id(values.da[0])) return LineKind::kNotImage;
    }
  }
  return is_image_id(values.da[0]) ? LineKind::kPacket : LineKind::kNotImage;
}

LineStatus next_packet_line(LineReader& lines, PacketValues& values, LineKind& kind) {
  SkipReason why{};
  return next_packet_line(lines, values, kind, why);
}

LineStatus next_packet_line(LineReader& lines, PacketValues& values, LineKind& kind,
                            SkipReason& why) {
  // Every character of a line that converts in the sender's shape is a hex digit or a blank, so
  // the line holds no line feed, no NUL, and does not end in a carriage return: the 503
  // characters before the line feed (or CR LF) that follows them are the whole line.
  if (const char* text = lines.peek_line(kSenderLineChars)) {
    if (convert_sender_shape(text, values)) {
      lines.take_peeked();
      kind = is_image_id(values.da[0]) ? LineKind::kPacket : LineKind::kNotImage;
      return LineStatus::kLine;
    }
  }
  std::string_view line;
  const LineStatus status = lines.next(line);
  if (status == LineStatus::kLine) kind = convert_line(line, values, why);
  return status;
}

}  // namespace imgrebuild
