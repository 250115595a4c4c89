/*
 * Keeps an identity, a size, a write time and a digest of the last bytes for each path noted, and
 * compares them with the disk on a later look. Paths lie end to end in one buffer, and each record
 * holds its offset there. The log is cleared, then filled, and read_to() moves a dump's record to
 * where reading stopped. The looks update the records too, so a later look compares with what the
 * last one accepted.
 */
#include "cover/survey/input_log.h"

#include <cerrno>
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
  // The record just added is the last one; after an overflow there may be none, so nothing is
  // flagged.
  if (!overflow_) files_[count_ - 1].dump = true;
  FileIdentity id;
  if (identify_file(path, id) && id.modified > newest_dump_) newest_dump_ = id.modified;
}

void InputLog::note_dir(const char* path) { add(path, true); }

void InputLog::add(const char* path, bool dir) {
  const std::size_t bytes = std::strlen(path) + 1;
  // Subtracting from the room left cannot wrap, as paths_used_ never exceeds kPathBytes.
  if (count_ == kMaxFiles || bytes > kPathBytes - paths_used_) {
    overflow_ = true;
    return;
  }
  File& f = files_[count_];
  f.path_at = paths_used_;
  f.dir = dir;
  f.dump = f.grown = false;
  f.exists = identify_file(path, f.id);
  // A file whose tail cannot be read is noted as missing: a later look finds it changed.
  if (f.exists && !dir && !tail_of(path, f.id.size, f.tail)) f.exists = false;
  std::memcpy(paths_.get() + paths_used_, path, bytes);
  paths_used_ += bytes;
  ++count_;
}

bool InputLog::look(File& f, const char* path, bool& grew) {
  grew = false;
  FileIdentity now;
  const bool exists = identify_file(path, now);
  if (exists != f.exists) return false;
  if (!exists) return true;
  if (!(now == f.id)) return false;
  if (f.dir) return true;
  if (now.size != f.id.size) {
    // Grown: the bytes before the old end as they were, and noted at the new size when read.
    Digest tail;
    // Noted at 5000 bytes and now 6000, the file must still have the noted digest over bytes 904
    // to 4999.
    grew = f.dump && now.size > f.id.size && tail_of(path, f.id.size, tail) && tail == f.tail;
    // The old size stays, so the file counts as grown until read_to() moves it.
    if (grew) f.id.modified = now.modified;
    return grew;
  }
  if (now.modified == f.id.modified) return true;
  Digest tail;
  if (!tail_of(path, now.size, tail) || !(tail == f.tail)) return false;
  f.id.modified = now.modified;
  return true;
}

bool InputLog::unchanged() {
  if (overflow_ || count_ == 0) return false;
  for (std::int32_t k = 0; k < count_; ++k) {
    bool grew = false;
    if (!look(files_[k], paths_.get() + files_[k].path_at, grew) || grew) return false;
  }
  return true;
}

bool InputLog::unchanged_but_growth() {
  if (overflow_ || count_ == 0) return false;
  newest_dump_ = 0;
  for (std::int32_t k = 0; k < count_; ++k) {
    File& f = files_[k];
    if (!look(f, paths_.get() + f.path_at, f.grown)) return false;
    if (f.dump && f.exists && f.id.modified > newest_dump_) newest_dump_ = f.id.modified;
  }
  return true;
}

void InputLog::read_to(std::int32_t k, std::uint64_t end) {
  File& f = files_[k];
  f.grown = false;
  FileIdentity now;
  if (!f.exists || !identify_file(paths_.get() + f.path_at, now) || !(now == f.id)) {
    f.exists = false;  // found changed by the next look
    return;
  }
  if (end == f.id.size && now.modified == f.id.modified) return;
  // With `end` 5000 in a file already 5200 long, the next look finds the 200 bytes as growth.
  f.id.size = end;
  f.id.modified = now.modified;
  if (!tail_of(paths_.get() + f.path_at, end, f.tail)) f.exists = false;
}

bool InputLog::tail_of(const char* path, std::uint64_t size, Digest& tail) {
  const std::uint64_t n = size < kTail ? size : kTail;
  int error = 0;
  InputFile file;  // read through its descriptor: no stream is taken
  if (!open_input(path, file, error)) return false;
  // A file now shorter than `size` fails here, before any byte is read.
  bool read = size <= static_cast<std::uint64_t>(file.size) &&
              skip_input(file, static_cast<std::int64_t>(size - n));
  for (std::uint64_t got = 0; read && got < n;) {
    const std::ptrdiff_t r = read_input(file, block_.get() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // An end of file before n bytes fails too, so no digest covers a partial tail.
    read = r > 0;
    got += read ? static_cast<std::uint64_t>(r) : 0;
  }
  close_input(file);
  if (read) tail = digest_of(block_.get(), n);
  return read;
}

}  // namespace imgrebuild::cover
