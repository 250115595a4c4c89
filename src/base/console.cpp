#include "base/console.h"

#include <cstdarg>
#include <cstdio>

namespace imgrebuild {

// NOLINTNEXTLINE(cert-dcl50-cpp): the messages are printf formats, checked by the format attribute
void Console::say(const char* format, ...) {
  if (failed_) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer_, sizeof buffer_, format, args);
  va_end(args);
  if (n <= 0) return;
  const auto length = static_cast<std::size_t>(n) < sizeof buffer_ ? n : sizeof buffer_ - 1;
  // A stream fails a short write too, and a buffered one may fail only here, for bytes of an
  // earlier message.
  if (!out_.write(buffer_, static_cast<std::streamsize>(length))) failed_ = true;
}

void Console::flush() {
  if (!failed_ && !out_.flush()) failed_ = true;
}

}  // namespace imgrebuild
