#include "base/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace imgrebuild {

// NOLINTNEXTLINE(cert-dcl50-cpp): the messages are printf formats, checked by the format attribute
void Console::say(const char* format, ...) {
  if (failed_) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(message_, sizeof message_, format, args);
  va_end(args);
  if (n <= 0) return;
  const auto length = static_cast<std::size_t>(n) < sizeof message_ ? n : sizeof message_ - 1;
  put({message_, static_cast<std::size_t>(length)});
}

Console& Console::put_past_the_buffer(std::string_view text) {
  if (failed_) return *this;
  drain();
  if (text.size() > sizeof buffer_) {
    if (!failed_ && !out_.write(text.data(), static_cast<std::streamsize>(text.size()))) {
      failed_ = true;
    }
    return *this;
  }
  return put(text);
}

Console& Console::put_number(std::int64_t value) {
  char digits[24];
  char* const end = digits + sizeof digits;
  char* at = end;
  // The magnitude as unsigned, so that the most negative value has one too.
  std::uint64_t magnitude =
      value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  do {
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--at = '-';
  return put({at, static_cast<std::size_t>(end - at)});
}

void Console::drain() {
  // A stream fails a short write too, and a buffered one may fail only here, for bytes of an
  // earlier message.
  if (used_ > 0 && !failed_ && !out_.write(buffer_, static_cast<std::streamsize>(used_))) {
    failed_ = true;
  }
  used_ = 0;
}

void Console::flush() {
  drain();
  if (!failed_ && !out_.flush()) failed_ = true;
}

}  // namespace imgrebuild
