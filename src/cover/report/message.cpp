#include "cover/report/message.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "base/text.h"

namespace imgrebuild::cover {

// NOLINTNEXTLINE(cert-dcl50-cpp): printf formats, checked by the format attribute
void say_message(TextOut& err, std::string_view file, const char* format, ...) {
  char reason[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  const ShownName shown = shown_name(file);
  err.put("imgcover: ");
  err.put_shown(shown.head);
  if (!shown.tail.empty()) {
    err.put("...");
    err.put_shown(shown.tail);
  }
  err.put(": ");
  if (n > 0) err.put_shown(std::string_view(reason, std::min<std::size_t>(n, sizeof reason - 1)));
  err.put('\n');
  err.flush();
}

void say_note(TextOut& err, const Note& note) {
  err.put("imgcover: note: ");
  put_note(err, note);
  err.put('\n');
  err.flush();
}

void say_line(TextOut& err, std::string_view line) {
  err.put("imgcover: ");
  err.put(line);
  err.put('\n');
}

void say_usage(TextOut& err, std::string_view reason) {
  err.put("imgcover: ");
  err.put_shown(reason);
  err.put("\nTry 'imgcover --help'.\n");
  err.flush();
}

}  // namespace imgrebuild::cover
