// The dump files whose packets count as copies of the image, by stretch: a file named again, or
// another station's file that holds the same bytes, brings no copies of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace imgrebuild::cover {

// What a dump file is among those named before for its stretch.
struct SourceCheck {
  bool copy = true;           // its packets are copies that count
  bool again = false;         // the same file was named before for the range in its station's job,
  std::int32_t earlier = -1;  // by this entry
};

class CopySources {
 public:
  // Takes all its memory here (may throw std::bad_alloc); nothing later allocates.
  CopySources();
  ~CopySources();
  CopySources(const CopySources&) = delete;
  CopySources& operator=(const CopySources&) = delete;

  // Checks the dump file at `path`, named by entry `entry` of station `station`, against the
  // sources of its stretch (`last` the newest of them, -1 for none), and keeps it as the
  // stretch's newest (`last` then names it) unless it is the same file again or there is no
  // room left. Reads the first block of files of one size only, and them whole only where
  // those agree.
  SourceCheck take(std::int32_t& last, const char* path, std::int32_t station, std::int32_t entry);

  // Forgets every source.
  void reset() {
    used_ = 0;
    paths_used_ = 0;
  }

 private:
  struct Source;
  // Whether the file at `path` holds the same bytes as `src`; `first_block` the hash of its
  // first block, once known.
  bool same_bytes(Source& src, const char* path, std::uint64_t& first_block, bool& known);

  std::unique_ptr<Source[]> sources_;
  std::int32_t used_ = 0;
  std::unique_ptr<char[]> paths_;
  std::size_t paths_used_ = 0;
  std::unique_ptr<std::uint8_t[]> blocks_;
};

}  // namespace imgrebuild::cover
