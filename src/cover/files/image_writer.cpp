#include "cover/files/image_writer.h"

#include <algorithm>

#include "base/platform.h"
#include "cover/files/file_system.h"

namespace imgrebuild::cover {

bool write_image(std::FILE* file, const ImageAccount& account, std::int64_t imagesize) {
  // Through a block of the stack, a run of one state at a time: the file's own buffer takes it.
  constexpr std::int64_t kBlock = 4096;
  constexpr std::int64_t kWriteback = std::int64_t{4} << 20;
  std::uint8_t block[kBlock];
  for (std::int64_t p = 0; p < imagesize;) {
    const std::int64_t end = std::min(imagesize, p + kBlock);
    for (std::int64_t q = p; q < end;) {
      const std::int64_t run_end = account.end_of_run(q, end);
      const ByteState s = account.state(q);
      if (s == ByteState::kReceived || s == ByteState::kConflict) {
        for (std::int64_t i = q; i < run_end; ++i) block[i - p] = account.value(i);
      } else {
        std::fill(block + (q - p), block + (run_end - p), std::uint8_t{0xFF});
      }
      q = run_end;
    }
    const auto n = static_cast<std::size_t>(end - p);
    if (std::fwrite(block, 1, n, file) != n) return false;
    p = end;
    // The disk takes each 4 MiB while the rest is made, instead of all of it at the sync.
    if (p % kWriteback == 0) start_writeback(file);
  }
  return true;
}

}  // namespace imgrebuild::cover
