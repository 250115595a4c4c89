#include "cover/files/image_writer.h"

#include <algorithm>
#include <cstring>

#include "base/platform.h"
#include "cover/files/file_system.h"

namespace imgrebuild::cover {

bool write_image(std::FILE* file, const ImageAccount& account, std::int64_t imagesize) {
  // A run of one state at a time: a placed run straight from the account's values (a write as
  // large as the file's buffer goes to the system without a copy through it), any other from a
  // block of 0xFF. In parts that end at each 4 MiB: the disk takes each while the rest is
  // written, instead of all of it at the sync.
  constexpr std::int64_t kBlank = 4096;
  constexpr std::int64_t kWriteback = std::int64_t{4} << 20;
  std::uint8_t blank[kBlank];
  std::memset(blank, 0xFF, sizeof blank);
  const std::uint8_t* const values = account.values();
  for (std::int64_t p = 0; p < imagesize;) {
    const std::int64_t part_end = std::min(imagesize, (p / kWriteback + 1) * kWriteback);
    while (p < part_end) {
      const std::int64_t run_end = account.end_of_run(p, part_end);
      const ByteState s = account.state(p);
      if (s == ByteState::kReceived || s == ByteState::kConflict) {
        const auto n = static_cast<std::size_t>(run_end - p);
        if (std::fwrite(values + p, 1, n, file) != n) return false;
        p = run_end;
        continue;
      }
      for (; p < run_end; p = std::min(run_end, p + kBlank)) {
        const auto n = static_cast<std::size_t>(std::min(run_end - p, kBlank));
        if (std::fwrite(blank, 1, n, file) != n) return false;
      }
    }
    if (p % kWriteback == 0) start_writeback(file);
  }
  return true;
}

}  // namespace imgrebuild::cover
