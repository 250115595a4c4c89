// The dump-line converter and the hex reader against the reference readings, the SIMD converters
// of the sender's shape against the table's, and dump text read line by line with conversion
// against the reference's split and conversion.
//
// Input: one line as the line reader gives it (cut at the first NUL and after 1999 characters).
// The input as it stands also goes to every converter of the sender's shape, 503 characters from
// its start and from after every line feed, and is read as a dump file (after an empty line) over
// several block sizes, also with CR LF for every line feed.
//
// With IMGREBUILD_SIMD set, the harness holds that one converter against the table's (and the
// lines read through it against the reference), so that each converter can have a run of its
// own; a converter that this processor lacks ends the harness at its start with status 77.
// Unset, it checks every SIMD converter this processor runs, and reads lines through the widest.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#endif
#include <cstdlib>
#include <string>
#include <vector>

#include "base/line_reader.h"
#include "dump/hex.h"
#include "dump/packet_line.h"
#include "reference.h"

namespace {

using imgrebuild::LineKind;
using imgrebuild::PacketValues;

// `got` holds what the reference reads from `line`.
void check_line(const std::string& line, LineKind kind, const PacketValues& got) {
  std::vector<std::uint32_t> ref_da;
  switch (reference::packet_line(line, ref_da)) {
    case reference::Kind::kSkipped:
      FUZZ_CHECK(kind == LineKind::kSkipped);
      break;
    case reference::Kind::kNotImage:
      FUZZ_CHECK(kind == LineKind::kNotImage);
      FUZZ_CHECK(got.da[0] == ref_da[0]);
      break;
    case reference::Kind::kPacket: {
      FUZZ_CHECK(kind == LineKind::kPacket);
      for (int k = 0; k < imgrebuild::kFirstPayloadValue; ++k) FUZZ_CHECK(got.da[k] == ref_da[k]);
      for (int k = 0; k < imgrebuild::kPacketValues; ++k) {
        FUZZ_CHECK(got.bytes[k] == (ref_da[k] & 0xFF));
      }
      const std::uint64_t composed =
          (std::uint64_t{ref_da[1]} << 16 | std::uint64_t{ref_da[2]} << 8 | ref_da[3]) &
          0xFFFFFFFFU;
      const std::int64_t expected =
          composed >= 0x80000000U ? static_cast<std::int64_t>(composed) - (std::int64_t{1} << 32)
                                  : static_cast<std::int64_t>(composed);
      FUZZ_CHECK(imgrebuild::packet_number(got) == expected);
      break;
    }
  }
}

// Values left from an earlier line must never show through.
void scribble(PacketValues& values) {
  for (std::uint32_t& v : values.da) v = 0xDEADBEEF;
  for (std::uint8_t& b : values.bytes) b = 0xA5;
}

// The converters to hold against the table's: the one IMGREBUILD_SIMD names, else every SIMD
// one this processor runs.
struct Converters {
  imgrebuild::SenderShapeConverter all[3] = {};
  int count = 0;
};

Converters converters_to_check() {
  const imgrebuild::SimdChoice& choice = imgrebuild::simd_choice();
  Converters c;
  if (choice.requested != nullptr) {
    c.all[c.count++] = choice.convert;
    return c;
  }
  for (imgrebuild::Simd width :
       {imgrebuild::Simd::kSsse3, imgrebuild::Simd::kAvx2, imgrebuild::Simd::kAvx512Vbmi}) {
    if (auto simd = imgrebuild::simd_sender_shape_converter(width)) c.all[c.count++] = simd;
  }
  return c;
}

// Those converters against the table's on the 503 characters at `text`.
void check_sender_shape(const char* text) {
  static const Converters kConverters = converters_to_check();
  PacketValues by_table;
  scribble(by_table);
  const bool table_ok = imgrebuild::convert_sender_shape_table(text, by_table);
  for (int n = 0; n < kConverters.count; ++n) {
    const imgrebuild::SenderShapeConverter simd = kConverters.all[n];
    if (simd == imgrebuild::convert_sender_shape_table) continue;
    PacketValues by_simd;
    scribble(by_simd);
    FUZZ_CHECK(simd(text, by_simd) == table_ok);
    if (!table_ok) continue;
    for (int k = 0; k < imgrebuild::kFirstPayloadValue; ++k)
      FUZZ_CHECK(by_simd.da[k] == by_table.da[k]);
    for (int k = 0; k < imgrebuild::kPacketValues; ++k) {
      FUZZ_CHECK(by_simd.bytes[k] == by_table.bytes[k]);
    }
  }
}

// The input read as a dump file, line by line, each line converted.
#ifdef _WIN32
// The Windows C library has no fmemopen(), and its tmpfile() names clash between processes: one
// file of this process's own, emptied for each text, removed at exit.
char text_file_name[64];
std::FILE* text_file_stream = nullptr;

std::FILE* text_file(const std::string& text) {
  if (text_file_stream == nullptr) {
    std::snprintf(text_file_name, sizeof text_file_name, "packet_line_fuzzer-%d.tmp", _getpid());
    text_file_stream = std::fopen(text_file_name, "w+b");
    FUZZ_CHECK(text_file_stream != nullptr);
    // Closed first: Windows removes no file that is open.
    std::atexit([] {
      (void)std::fclose(text_file_stream);
      (void)std::remove(text_file_name);
    });
  }
  std::FILE* const file = text_file_stream;
  FUZZ_CHECK(_chsize(_fileno(file), 0) == 0);
  std::rewind(file);
  FUZZ_CHECK(std::fwrite(text.data(), 1, text.size(), file) == text.size());
  FUZZ_CHECK(std::fflush(file) == 0);
  std::rewind(file);
  return file;
}
void close_text_file(std::FILE* /*file*/) {}
#else
std::FILE* text_file(const std::string& text) {
  std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  FUZZ_CHECK(file != nullptr);
  return file;
}
void close_text_file(std::FILE* file) { std::fclose(file); }
#endif

void check_dump_text(const std::string& text, std::size_t block) {
  std::FILE* file = text_file(text);
  imgrebuild::LineReader reader(block);
  reader.reset(file);
  const std::vector<std::string> expected = reference::lines(text);
  PacketValues values;
  LineKind kind;
  std::size_t n = 0;
  imgrebuild::LineStatus status;
  std::string_view line;
  while ((status = reader.next(line)) == imgrebuild::LineStatus::kLine) {
    kind = imgrebuild::convert_line(line, values);
    FUZZ_CHECK(n < expected.size());
    check_line(expected[n++], kind, values);
    scribble(values);
  }
  FUZZ_CHECK(status == imgrebuild::LineStatus::kEnd);
  FUZZ_CHECK(n == expected.size());
  close_text_file(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const imgrebuild::SimdChoice& choice = imgrebuild::simd_choice();
  if (choice.requested != nullptr && !choice.as_requested) {
    std::printf("%s=%s: this processor or build lacks that converter\n", imgrebuild::kSimdVariable,
                choice.requested);
    std::exit(77);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  const std::string line = input.substr(0, input.find('\0')).substr(0, 1999);

  for (const std::string& token : reference::tokens(line, ' ')) {
    const std::optional<std::uint32_t> expected = reference::hex(token);
    FUZZ_CHECK(imgrebuild::parse_hex(token) == expected);
    FUZZ_CHECK(imgrebuild::parse_hex_fast(token) == expected);
  }

  PacketValues values;
  scribble(values);
  check_line(line, imgrebuild::convert_line(line, values), values);

  for (std::size_t at = 0; at != std::string::npos && at + imgrebuild::kSenderLineChars <= size;) {
    check_sender_shape(input.data() + at);
    const std::size_t lf = input.find('\n', at);
    at = lf == std::string::npos ? lf : lf + 1;
  }
  // As it stands, and with CR LF for every line feed; after an empty line, which the reader
  // reads through its buffer, so that the input's first line may be taken from the buffer too.
  std::string lf = "\n", crlf = "\n";
  for (char c : input) {
    lf += c;
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  for (const std::string* text : {&lf, &crlf}) {
    for (std::size_t block : {1, 7, 503, 1000}) check_dump_text(*text, block);
  }
  return 0;
}
