#include "base/platform.h"

#include <csignal>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

namespace imgrebuild {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
bool is_separator(char c) { return c == '\\' || c == '/'; }
bool names_file_by_itself(const char* name) {
  const bool drive = ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
                     name[1] == ':';
  return drive || is_separator(name[0]);
}
#else
constexpr char kSeparator = '/';
bool is_separator(char c) { return c == '/'; }
bool names_file_by_itself(const char* name) { return name[0] == '/'; }
#endif

}  // namespace

void ignore_broken_pipe() {
#ifndef _WIN32
  (void)std::signal(SIGPIPE, SIG_IGN);
#endif
}

void set_binary_stdout() {
#ifdef _WIN32
  (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
}

int process_status(int run_status) { return run_status & 0xFF; }

void join_path(std::string& path, std::string_view dir, const char* name) {
  path.clear();
  if (!names_file_by_itself(name)) {
    path += dir;
    if (!dir.empty() && !is_separator(dir.back())) path += kSeparator;
  }
  path += name;
}

}  // namespace imgrebuild
