#include "messages.h"

#include <cstdio>
#include <cstdlib>

#include "base/text.h"

namespace dumpgen {

// A file name as a message shows it: whole up to 200 bytes, else its first and last 96 bytes
// with "..." between, so that the reason after it is never lost.
std::string shown(const std::string& name) {
  const imgrebuild::ShownName shown = imgrebuild::shown_name(name);
  std::string text(shown.head);
  if (!shown.tail.empty()) text.append("...").append(shown.tail);
  return text;
}

[[noreturn]] void usage_error(const std::string& msg) {
  (void)std::fprintf(stderr, "dumpgen: %s\nTry 'dumpgen --help'.\n", msg.c_str());
  std::exit(2);
}

// A usage error that a file shows: "dumpgen: FILE: reason".
[[noreturn]] void usage_error(const std::string& file, const std::string& reason) {
  usage_error(shown(file) + ": " + reason);
}

// An input or output failure: "dumpgen: FILE: reason", status 1.
[[noreturn]] void fail(const std::string& file, const std::string& reason) {
  (void)std::fprintf(stderr, "dumpgen: %s: %s\n", shown(file).c_str(), reason.c_str());
  std::exit(1);
}

// Ends the program with status 0 once what it printed has reached standard output, or fails.
[[noreturn]] void exit_printed() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    fail("standard output", "cannot be written");
  }
  std::exit(0);
}

}  // namespace dumpgen
