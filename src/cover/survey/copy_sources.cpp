#include "cover/survey/copy_sources.h"

#include <cstdio>
#include <cstring>

#include "base/hash.h"
#include "base/platform.h"

namespace imgrebuild::cover {
namespace {

constexpr std::int32_t kMaxSources = std::int32_t{1} << 16;
constexpr std::size_t kSourcePathBytes = std::size_t{1} << 22;
constexpr std::size_t kCompareBlock = std::size_t{1} << 14;

// Whether the files at `a` and `b` hold the same bytes (false when either cannot be read),
// through `block_a` and `block_b` (kCompareBlock each), unbuffered: no stream buffer is taken.
bool same_content(const char* a, const char* b, std::uint8_t* block_a, std::uint8_t* block_b) {
  int error = 0;
  std::FILE* fa = open_regular_to_read(a, error);
  if (fa == nullptr) return false;
  std::FILE* fb = open_regular_to_read(b, error);
  if (fb == nullptr) {
    (void)std::fclose(fa);
    return false;
  }
  (void)std::setvbuf(fa, nullptr, _IONBF, 0);
  (void)std::setvbuf(fb, nullptr, _IONBF, 0);
  bool same = true;
  for (;;) {
    const std::size_t na = std::fread(block_a, 1, kCompareBlock, fa);
    const std::size_t nb = std::fread(block_b, 1, kCompareBlock, fb);
    if (na != nb || std::memcmp(block_a, block_b, na) != 0 || std::ferror(fa) != 0 ||
        std::ferror(fb) != 0) {
      same = false;
      break;
    }
    if (na < kCompareBlock) break;
  }
  (void)std::fclose(fa);
  (void)std::fclose(fb);
  return same;
}

// A hash of the first kCompareBlock bytes of the file at `path` (0 when it cannot be read),
// through `block`: files whose hashes differ hold different bytes, so that each file is read
// once for it however many others of its size there are.
std::uint64_t first_block_hash(const char* path, std::uint8_t* block) {
  int error = 0;
  std::FILE* f = open_regular_to_read(path, error);
  if (f == nullptr) return 0;
  (void)std::setvbuf(f, nullptr, _IONBF, 0);
  const std::size_t n = std::fread(block, 1, kCompareBlock, f);
  (void)std::fclose(f);
  return hash_bytes(kHashStart, block, n);  // a filter, which the whole comparison confirms
}

}  // namespace

// A dump file whose copies count: its identity (FileIdentity's, kept without its initializers so
// that the table is not written before it is used), its path and who named it first. The sources
// of one stretch are linked from its last.
struct CopySources::Source {
  std::uint64_t volume, index, size;
  std::uint64_t first_block;  // first_block_hash() of it, when first_block_known
  bool id_known, first_block_known;
  std::int32_t station, entry;
  const char* path;
  std::int32_t before;  // the stretch's source before it, -1 for none
};

CopySources::CopySources()
    : sources_(new Source[kMaxSources]),
      paths_(new char[kSourcePathBytes]),
      blocks_(new std::uint8_t[2 * kCompareBlock]) {}

CopySources::~CopySources() = default;

bool CopySources::same_bytes(Source& src, const char* path, std::uint64_t& first_block,
                             bool& known) {
  if (!known) {
    first_block = first_block_hash(path, blocks_.get());
    known = true;
  }
  if (!src.first_block_known) {
    src.first_block = first_block_hash(src.path, blocks_.get());
    src.first_block_known = true;
  }
  return src.first_block == first_block &&
         same_content(src.path, path, blocks_.get(), blocks_.get() + kCompareBlock);
}

SourceCheck CopySources::take(std::int32_t& last, const char* path, std::int32_t station,
                              std::int32_t entry) {
  SourceCheck check;
  FileIdentity id;
  const bool id_known = identify_file(path, id);
  // The same file again: its copies are counted already.
  for (std::int32_t q = last; q >= 0; q = sources_[q].before) {
    const Source& src = sources_[q];
    const bool same = id_known && src.id_known ? src.volume == id.volume && src.index == id.index
                                               : std::strcmp(src.path, path) == 0;
    if (!same) continue;
    check.copy = false;
    check.again = src.station == station;
    check.earlier = check.again ? src.entry : -1;
    return check;
  }
  // Another station's file that holds the same bytes: a copy of that file, not of the image.
  // (Two passes of one station may well give the same bytes, each a copy of its own.) Files of
  // different sizes are not read. Such a file is kept all the same, so that its station naming
  // it again is told.
  std::uint64_t first_block = 0;
  bool first_block_known = false;
  for (std::int32_t q = last; q >= 0; q = sources_[q].before) {
    Source& src = sources_[q];
    if (src.station == station || (id_known && src.id_known && src.size != id.size)) continue;
    if (same_bytes(src, path, first_block, first_block_known)) {
      check.copy = false;
      break;
    }
  }
  const std::size_t bytes = std::strlen(path) + 1;
  if (used_ == kMaxSources || paths_used_ + bytes > kSourcePathBytes) return check;
  char* const kept = paths_.get() + paths_used_;
  std::memcpy(kept, path, bytes);
  paths_used_ += bytes;
  sources_[used_] = {id.volume,         id.index, id.size, first_block, id_known,
                     first_block_known, station,  entry,   kept,        last};
  last = used_++;
  return check;
}

}  // namespace imgrebuild::cover
