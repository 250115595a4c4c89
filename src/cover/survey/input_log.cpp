#include "cover/survey/input_log.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace imgrebuild::cover {

InputLog::InputLog()
    : files_(new File[kMaxFiles]), paths_(new char[kPathBytes]), block_(new unsigned char[kTail]) {}

void InputLog::clear() {
  count_ = 0;
  paths_used_ = 0;
  overflow_ = false;
  newest_dump_ = 0;
}

void InputLog::note(const char* path) { add(path, false); }

void InputLog::note_dump(const char* path) {
  add(path, false);
  FileIdentity id;
  if (identify_file(path, id) && id.modified > newest_dump_) newest_dump_ = id.modified;
}

void InputLog::note_dir(const char* path) { add(path, true); }

void InputLog::add(const char* path, bool dir) {
  const std::size_t bytes = std::strlen(path) + 1;
  if (count_ == kMaxFiles || bytes > kPathBytes - paths_used_) {
    overflow_ = true;
    return;
  }
  File& f = files_[count_];
  f.path_at = paths_used_;
  f.dir = dir;
  f.exists = identify_file(path, f.id);
  // A file whose tail cannot be read is noted as missing: a later look finds it changed.
  if (f.exists && !dir && !tail_of(path, f.id.size, f.tail)) f.exists = false;
  std::memcpy(paths_.get() + paths_used_, path, bytes);
  paths_used_ += bytes;
  ++count_;
}

bool InputLog::unchanged() {
  if (overflow_ || count_ == 0) return false;
  for (std::int32_t k = 0; k < count_; ++k) {
    File& f = files_[k];
    const char* const path = paths_.get() + f.path_at;
    FileIdentity now;
    const bool exists = identify_file(path, now);
    if (exists != f.exists) return false;
    if (!exists) continue;
    if (!(now == f.id)) return false;
    if (f.dir) continue;
    if (now.size != f.id.size) return false;
    if (now.modified == f.id.modified) continue;
    Digest tail;
    if (!tail_of(path, now.size, tail) || !(tail == f.tail)) return false;
    f.id.modified = now.modified;
  }
  return true;
}

bool InputLog::tail_of(const char* path, std::uint64_t size, Digest& tail) {
  const std::uint64_t n = size < kTail ? size : kTail;
  if (size - n > static_cast<std::uint64_t>(LONG_MAX)) return false;
  int error = 0;
  std::FILE* file = open_regular_to_read(path, error);
  if (file == nullptr) return false;
  (void)std::setvbuf(file, nullptr, _IONBF, 0);  // no stream buffer is taken
  const bool read = std::fseek(file, static_cast<long>(size - n), SEEK_SET) == 0 &&
                    std::fread(block_.get(), 1, n, file) == n;
  (void)std::fclose(file);
  if (read) tail = digest_of(block_.get(), n);
  return read;
}

}  // namespace imgrebuild::cover
