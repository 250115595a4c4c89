/*
 * Gathers text in one fixed buffer and hands it on in blocks to the stream or the C file,
 * whichever the writer was made with.
 */
#include "cover/text/text_out.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace imgrebuild::cover {

void TextOut::put(std::string_view text) {
  while (!text.empty()) {
    if (used_ == sizeof buffer_) (void)flush();
    const std::size_t n = std::min(text.size(), sizeof buffer_ - used_);
    std::memcpy(buffer_ + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
  }
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf formats, checked by the format attribute
void TextOut::say(const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n <= 0) return;
  // vsnprintf() returns the length of the uncut result: 5000 means that only 4095 characters are
  // in `line`.
  put(std::string_view(line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1));
}

bool TextOut::flush() {
  const std::size_t n = used_;
  // Emptied even after a failure, or put() would find the buffer full and loop without end.
  used_ = 0;
  if (failed_) return false;
  if (stream_ != nullptr) {
    if (n > 0) stream_->write(buffer_, static_cast<std::streamsize>(n));
    stream_->flush();
    failed_ = !*stream_;
  } else if (n > 0) {
    failed_ = std::fwrite(buffer_, 1, n, file_) != n;
  }
  return !failed_;
}

}  // namespace imgrebuild::cover
