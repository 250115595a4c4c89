// The console transcript: every message the tool prints goes through here.
#pragma once

#include <ostream>

namespace imgrebuild {

class Console {
 public:
  explicit Console(std::ostream& out) : out_(out), failed_(!out) {}

  // Prints one message formatted as printf() would; the format carries its own "\r\n".
  // Messages longer than the internal buffer are cut (none of the tool's come close).
  // Once the transcript has failed, prints nothing.
  [[gnu::format(printf, 2, 3)]] void say(const char* format, ...);

  // Passes what was printed on to the stream's destination, unless the transcript has failed.
  void flush();

  // True once a write or a flush of the stream failed or fell short: part of the transcript
  // never reached its destination, and nothing more is printed.
  bool failed() const { return failed_; }

 private:
  std::ostream& out_;
  bool failed_;
  char buffer_[4096];
};

}  // namespace imgrebuild
