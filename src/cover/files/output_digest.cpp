/*
 * Digests an output's bytes and keeps a copy while they fit. What is written to the stream reaches
 * add() through take() as the stream's buffer empties, so finish() must flush before it reads the
 * digest. Call begin() only when usable() is true.
 */
#include "cover/files/output_digest.h"

#include <cstring>

#include "cover/files/file_system.h"

namespace imgrebuild::cover {
namespace {

constexpr std::size_t kStreamBuffer = std::size_t{1} << 16;

}  // namespace

OutputDigest::OutputDigest() : buffer_(new char[kStreamBuffer]), kept_(new unsigned char[kRoom]) {
  stream_ = open_byte_sink(&OutputDigest::take, this);
  if (stream_ != nullptr && std::setvbuf(stream_, buffer_.get(), _IOFBF, kStreamBuffer) != 0) {
    (void)std::fclose(stream_);
    stream_ = nullptr;
  }
}

OutputDigest::~OutputDigest() {
  if (stream_ != nullptr) (void)std::fclose(stream_);
}

// Flushing comes before the reset: bytes left from the last output would otherwise count in the
// next.
std::FILE* OutputDigest::begin() {
  (void)std::fflush(stream_);
  std::clearerr(stream_);
  running_ = RunningDigest();
  kept_used_ = 0;
  overflow_ = false;
  return stream_;
}

bool OutputDigest::finish(Digest& digest) {
  if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) return false;
  digest = running_.digest();
  return true;
}

bool OutputDigest::put_kept(std::FILE* file) const {
  return std::fwrite(kept_.get(), 1, kept_used_, file) == kept_used_;
}

void OutputDigest::take(const char* bytes, std::size_t n, void* context) {
  static_cast<OutputDigest*>(context)->add(reinterpret_cast<const unsigned char*>(bytes), n);
}

void OutputDigest::add(const unsigned char* bytes, std::size_t n) {
  // After one piece is refused, no later one is kept, so the copy has no holes.
  if (!overflow_ && n <= kRoom - kept_used_) {
    std::memcpy(kept_.get() + kept_used_, bytes, n);
    kept_used_ += n;
  } else {
    overflow_ = true;
  }
  running_.add(bytes, n);
}

}  // namespace imgrebuild::cover
