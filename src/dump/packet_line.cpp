#include "dump/packet_line.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/platform.h"
#include "base/text.h"
#include "dump/hex.h"

// The SIMD converters need SSSE3, AVX2 or AVX-512, which an x86 processor may or may not have:
// their functions alone are compiled for them, so that the rest of the build runs on any
// x86-64, and the widest one the processor runs is chosen on first use (simd_choice()). Other
// processors and compilers take the table. The Windows build (MinGW-w64) takes them too: the
// assembler writes every aligned vector move as an unaligned one there (cmake/mingw-w64.cmake),
// since that compiler may put 32- and 64-byte values on a stack aligned to 16 bytes only.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define IMGREBUILD_X86_SIMD 1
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

// 64 values a step in AVX-512 VBMI: the 192 characters of a step in three registers, every
// character looked up in a table of 128 that gives a hex digit's value, 0x40 for a blank and
// 0x80 for anything else, then the high and the low digits of the 64 values gathered from the
// three registers. A line is two whole steps and one of 40 values, whose loads and store leave
// out what lies past the line's 503 characters. What a line must be is checked without a mask
// register: each looked-up character xor-ed with what its place wants (0x40 where a blank must
// be, else 0) keeps its bits 4 to 7 clear only when right, and a character of 0x80 or more
// (which the look-up, by the low 7 bits, would take for another) shows in the or of them all.
struct Vbmi {
  alignas(64) std::int8_t digit[128];         // by the character's low 7 bits
  alignas(64) std::uint8_t high_at[64];       // where value i's high digit is: 3 i
  alignas(64) std::uint8_t low_at[64];        // and its low digit: 3 i + 1
  alignas(64) std::uint8_t expect[2][3][64];  // by step (whole, last) and register
};
constexpr std::size_t kVbmiLastValues = kPacketValues - 128;
constexpr std::size_t kVbmiLastChars = kSenderLineChars - 384;
constexpr Vbmi kVbmi = [] {
  Vbmi v{};
  for (int c = 0; c < 128; ++c) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    v.digit[c] = static_cast<std::int8_t>(c == ' '   ? 0x40
                                          : !digit   ? -128
                                          : c <= '9' ? c - '0'
                                                     : (c & 7) + 9);
  }
  for (int i = 0; i < 64; ++i) {
    v.high_at[i] = static_cast<std::uint8_t>(3 * i);
    v.low_at[i] = static_cast<std::uint8_t>(3 * i + 1);
  }
  for (int c = 0; c < 192; ++c) {
    const std::uint8_t want = c % 3 == 2 ? 0x40 : 0;
    v.expect[0][c / 64][c % 64] = want;
    // Past the line the loads give 0, which looks up as 0 too: nothing is wanted there.
    v.expect[1][c / 64][c % 64] = static_cast<std::size_t>(c) < kVbmiLastChars ? want : 0;
  }
  return v;
}();
// Values 43 to 63 of a step have both digits in the third register, the others in the first two.
constexpr __mmask64 kFromThird = ~((__mmask64{1} << 43) - 1);

#define IMGREBUILD_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

IMGREBUILD_VBMI inline __m512i gather64(const __m512i (&n)[3], const std::uint8_t* at) {
  const __m512i index = _mm512_load_si512(at);
  return _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(n[0], index, n[1]), kFromThird,
                                      index, n[2]);
}

// Converts the 64 values whose characters start at `text`, as many of them as `length` holds
// (192, or kVbmiLastChars for the `last` step); or-s into `wrong` what is wrong with them (bits
// 4 to 7) and into `chars` every character.
IMGREBUILD_VBMI inline __m512i step64(const char* text, std::size_t length, bool last,
                                      __m512i& wrong, __m512i& chars) {
  const __m512i table_low = _mm512_load_si512(kVbmi.digit);
  const __m512i table_high = _mm512_load_si512(kVbmi.digit + 64);
  __m512i n[3];
  for (int r = 0; r < 3; ++r) {
    const std::size_t start = 64 * static_cast<std::size_t>(r);
    const std::size_t count = length > start ? std::min<std::size_t>(length - start, 64) : 0;
    const __mmask64 in_line = count == 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
    const __m512i c = _mm512_maskz_loadu_epi8(in_line, text + start);
    n[r] = _mm512_maskz_permutex2var_epi8(in_line, table_low, c, table_high);
    // wrong | (n ^ expect), in one instruction.
    wrong = _mm512_ternarylogic_epi32(wrong, n[r], _mm512_load_si512(kVbmi.expect[last][r]), 0xF6);
    chars = _mm512_or_si512(chars, c);
  }
  // A valid digit's value takes 4 bits, so shifting 16-bit lanes moves none into the next lane.
  return _mm512_or_si512(_mm512_slli_epi16(gather64(n, kVbmi.high_at), 4),
                         gather64(n, kVbmi.low_at));
}

IMGREBUILD_VBMI bool convert_sender_shape_avx512vbmi(const char* text, PacketValues& values) {
  __m512i wrong = _mm512_setzero_si512();
  __m512i chars = _mm512_setzero_si512();
  _mm512_storeu_si512(values.bytes, step64(text, 192, false, wrong, chars));
  _mm512_storeu_si512(values.bytes + 64, step64(text + 192, 192, false, wrong, chars));
  _mm512_mask_storeu_epi8(values.bytes + 128, (__mmask64{1} << kVbmiLastValues) - 1,
                          step64(text + 384, kVbmiLastChars, true, wrong, chars));
  if ((_mm512_test_epi8_mask(wrong, _mm512_set1_epi8(static_cast<char>(0xF0))) |
       _mm512_movepi8_mask(chars)) != 0) {
    return false;
  }
  keep_head(values);
  return true;
}

#undef IMGREBUILD_VBMI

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

// Every converter by its name, narrowest first; those this processor or build lacks are null.
struct Named {
  const char* name;
  SenderShapeConverter convert;
};
constexpr int kConverters = 4;

void list_converters(Named (&all)[kConverters]) {
  all[0] = {"table", convert_sender_shape_table};
  all[1] = {"ssse3", nullptr};
  all[2] = {"avx2", nullptr};
  all[3] = {"avx512vbmi", nullptr};
#ifdef IMGREBUILD_X86_SIMD
  const ProcessorFeatures f = processor_features();
  if (f.ssse3) all[1].convert = convert_sender_shape_ssse3;
  if (f.avx2) all[2].convert = convert_sender_shape_avx2;
  if (f.avx512vbmi) all[3].convert = convert_sender_shape_avx512vbmi;
#endif
}

SimdChoice choose() {
  Named all[kConverters];
  list_converters(all);
  const char* requested = std::getenv(kSimdVariable);
  if (requested != nullptr && *requested == '\0') requested = nullptr;
  bool known = requested == nullptr;
  for (const Named& n : all) {
    if (requested == nullptr || std::strcmp(requested, n.name) != 0) continue;
    if (n.convert != nullptr) return {n.name, n.convert, requested, true, true};
    known = true;
  }
  int widest = kConverters - 1;
  while (all[widest].convert == nullptr) --widest;  // the table is always there
  return {all[widest].name, all[widest].convert, requested, requested == nullptr, known};
}

bool convert_sender_shape(const char* text, PacketValues& values) {
  return simd_choice().convert(text, values);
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
  Named all[kConverters];
  list_converters(all);
  switch (width) {
    case Simd::kSsse3:
      return all[1].convert;
    case Simd::kAvx2:
      return all[2].convert;
    case Simd::kAvx512Vbmi:
      return all[3].convert;
  }
  return nullptr;
}

const SimdChoice& simd_choice() {
  // Initialised on the first call, not when the program starts.
  static const SimdChoice chosen = choose();
  return chosen;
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

}  // namespace imgrebuild
