// The console transcript: every message the tool prints goes through here.
#pragma once

#include <ostream>

namespace imgrebuild {

class Console {
 public:
  explicit Console(std::ostream& out) : out_(out) {}

  // Prints one message formatted as printf() would; the format carries its own "\r\n".
  // Messages longer than the internal buffer are cut (none of the tool's come close).
  [[gnu::format(printf, 2, 3)]] void say(const char* format, ...);

  void flush() { out_.flush(); }

 private:
  std::ostream& out_;
  char buffer_[4096];
};

}  // namespace imgrebuild
