// imgrebuild: rebuilds "output.bin" from the packet dumps that "file_info.txt" lists, in the
// current directory. Command-line arguments are ignored.
#include <iostream>

#include "base/platform.h"
#include "job/run.h"

int main() {
  imgrebuild::set_binary_stdout();
  return imgrebuild::process_status(imgrebuild::run(std::cout, std::cin, "."));
}
