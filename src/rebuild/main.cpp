// imgrebuild: rebuilds "output.bin" from the packet dumps that "file_info.txt" lists, in the
// current directory. "--help", "-h" and "--version" print a text instead; other arguments are
// ignored.
#include <iostream>

#include "base/platform.h"
#include "rebuild/command_line.h"
#include "rebuild/run.h"

int main(int argc, char** argv) {
  imgrebuild::ignore_broken_pipe();
  imgrebuild::set_binary_stdout();
  // The standard streams get buffers of their own, allocated here rather than at the first
  // message; their reads and writes go on where a signal interrupts them.
  std::ios::sync_with_stdio(false);
  const auto answered = imgrebuild::answer_command_line(argc, argv, std::cout);
  return imgrebuild::process_status(answered ? *answered
                                             : imgrebuild::run(std::cout, std::cin, "."));
}
