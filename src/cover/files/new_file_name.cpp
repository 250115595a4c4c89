#include "cover/files/new_file_name.h"

#include <cstdio>
#include <string_view>

namespace imgrebuild::cover {
namespace {

constexpr std::string_view kNewPrefix = ".imgcover-";
constexpr std::string_view kNewSuffix = ".tmp";

// Reads the decimal number that `text` begins with, up to `stop`; false when there is none, it
// has more than 19 digits, or `stop` does not follow it. Advances `text` past `stop`.
bool take_number(std::string_view& text, char stop, unsigned long& value) {
  std::size_t n = 0;
  value = 0;
  while (n < text.size() && n < 20 && text[n] >= '0' && text[n] <= '9') {
    value = value * 10 + static_cast<unsigned long>(text[n] - '0');
    ++n;
  }
  if (n == 0 || n > 19 || n >= text.size() || text[n] != stop) return false;
  text.remove_prefix(n + 1);
  return true;
}

}  // namespace

void make_new_file_name(char (&name)[kNewFileNameRoom], unsigned long pid, int attempt) {
  (void)std::snprintf(name, sizeof name, "%s%lu-%d%s", kNewPrefix.data(), pid, attempt,
                      kNewSuffix.data());
}

bool is_new_file_name(const char* name, unsigned long& pid) {
  std::string_view rest(name);
  if (rest.substr(0, kNewPrefix.size()) != kNewPrefix) return false;
  rest.remove_prefix(kNewPrefix.size());
  unsigned long attempt = 0;
  if (!take_number(rest, '-', pid) || !take_number(rest, '.', attempt)) return false;
  return rest == kNewSuffix.substr(1);
}

}  // namespace imgrebuild::cover
