// imgrebuild: rebuilds "output.bin" from the packet dumps that "file_info.txt" lists, in the
// current directory. Command-line arguments are ignored.
#include <iostream>

#include "job/run.h"

int main() { return imgrebuild::run(std::cout, std::cin, "."); }
