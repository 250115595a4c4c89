// imgjob: keeps a job file. See `imgjob --help`.
#include <iostream>

#include "base/platform.h"
#include "jobfile/run.h"

int main(int argc, char** argv) {
  imgrebuild::ignore_broken_pipe();
  imgrebuild::set_binary_stdout();
  return imgrebuild::jobfile::run(argc, argv, std::cout, std::cerr, "");
}
