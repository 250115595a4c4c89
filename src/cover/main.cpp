// imgcover: says which packets of a job are still lacked. See `imgcover --help`.
#include <iostream>

#include "cover/run.h"

int main(int argc, char** argv) {
  return imgrebuild::cover::run(argc, argv, std::cout, std::cerr, {});
}
