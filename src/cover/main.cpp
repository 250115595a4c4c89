// imgcover: says which packets of a job are still lacked. See `imgcover --help`.
#include <iostream>

#include "base/platform.h"
#include "cover/run.h"

int main(int argc, char** argv) {
  // Its reports end their lines in LF on every system, as they are written: on Windows too, so
  // that a report piped to a file there holds the same bytes as on Linux.
  imgrebuild::set_binary_stdout();
  // The standard streams get buffers of their own here, at the start, rather than at the first
  // write of a report.
  std::ios::sync_with_stdio(false);
  return imgrebuild::cover::run(argc, argv, std::cout, std::cerr, {},
                                imgrebuild::stdout_is_terminal());
}
