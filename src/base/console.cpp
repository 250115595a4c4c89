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

void Console::say_number(const char* before, std::int32_t value, const char* after) {
  if (failed_) return;
  char* const end = buffer_ + sizeof buffer_ - 1;  // as say(): room for vsnprintf's NUL
  char* put = buffer_;
  for (const char* c = before; *c != '\0' && put < end; ++c) *put++ = *c;
  char digits[12];
  int count = 0;
  // The magnitude as unsigned, so that the most negative value has one too.
  auto magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) magnitude = 0U - magnitude;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10U);
    magnitude /= 10U;
  } while (magnitude != 0U);
  if (value < 0) digits[count++] = '-';
  while (count > 0 && put < end) *put++ = digits[--count];
  for (const char* c = after; *c != '\0' && put < end; ++c) *put++ = *c;
  if (!out_.write(buffer_, put - buffer_)) failed_ = true;
}

void Console::flush() {
  if (!failed_ && !out_.flush()) failed_ = true;
}

}  // namespace imgrebuild
