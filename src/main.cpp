// imgrebuild: rebuilds "output.bin" from the packet dumps that "file_info.txt" lists, in the
// current directory. Command-line arguments are ignored.
#include <iostream>

#include "base/platform.h"
#include "job/run.h"

int main() {
  imgrebuild::ignore_broken_pipe();
  // The standard streams get buffers of their own, allocated here rather than at the first
  // message; their reads and writes go on where a signal interrupts them.
  std::ios::sync_with_stdio(false);
  return imgrebuild::run(std::cout, std::cin, ".");
}
