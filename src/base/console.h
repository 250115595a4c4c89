// The console transcript: every message the tool prints goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>

namespace imgrebuild {

// Collects what is printed in a buffer of its own and passes it to the stream when the buffer is
// full and at flush(): one write of the stream for many messages.
class Console {
 public:
  explicit Console(std::ostream& out) : out_(out), failed_(!out) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Prints one message formatted as printf() would; the format carries its own "\r\n".
  // Messages longer than kMaxMessage characters are cut there (none of the tool's come close).
  // Once the transcript has failed, prints nothing.
  [[gnu::format(printf, 2, 3)]] void say(const char* format, ...);

  // Prints `text` as it stands, or `value` in decimal as "%lld" would: the parts of a message
  // put together by hand, for the ones printed for every entry and every lacked packet.
  Console& put(std::string_view text) {
    if (failed_ || text.size() > sizeof buffer_ - used_) return put_past_the_buffer(text);
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
    return *this;
  }
  Console& put_number(std::int64_t value);

  // Passes what was printed on to the stream's destination, unless the transcript has failed.
  void flush();

  // True once a write or a flush of the stream failed or fell short: part of the transcript
  // never reached its destination, and nothing more is printed.
  bool failed() const { return failed_; }

  static constexpr std::size_t kMaxMessage = 4095;

 private:
  void drain();                                         // writes the buffer's bytes to the stream
  Console& put_past_the_buffer(std::string_view text);  // put() of what the buffer has no room for

  std::ostream& out_;
  bool failed_;
  std::size_t used_ = 0;
  char buffer_[16384];
  char message_[kMaxMessage + 1];
};

}  // namespace imgrebuild
