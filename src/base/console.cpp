#include "base/console.h"

#include <cstdarg>
#include <cstdio>

namespace imgrebuild {

// NOLINTNEXTLINE(cert-dcl50-cpp): the messages are printf formats, checked by the format attribute
void Console::say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer_, sizeof buffer_, format, args);
  va_end(args);
  if (n <= 0) return;
  const auto length = static_cast<std::size_t>(n) < sizeof buffer_ ? n : sizeof buffer_ - 1;
  out_.write(buffer_, static_cast<std::streamsize>(length));
}

}  // namespace imgrebuild
