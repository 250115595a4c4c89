// imgcover: says which packets of a job are still lacked. See `imgcover --help`.
#include <iostream>
#include <new>

#include "base/platform.h"
#include "cover/app/run.h"
#include "cover/files/file_system.h"
#include "cover/watch/watch_system.h"

int main(int argc, char** argv) {
  // Every allocation that can fail comes before the start of a run, when no file is being written
  // yet. With too little memory the C++ runtime may not even have the room to throw
  // std::bad_alloc, so a failed allocation ends the process there, where nothing more is needed.
  std::set_new_handler(imgrebuild::cover::end_short_of_memory);
  // A reader of its report that goes away (`imgcover --png=map.png job | head -1`) makes the
  // report fail, not the run: the files asked for are still written, and the status says so.
  imgrebuild::ignore_broken_pipe();
  // A write past the file size limit (ulimit -f) fails and is said, as any failed write, instead
  // of ending the process with a new file left behind.
  imgrebuild::ignore_file_size_limit_signal();
  // SIGINT, SIGTERM and SIGHUP end a run by the signal, as they would without a handler, but
  // take away the new file being written first. A watch makes them end the watch instead.
  imgrebuild::remove_noted_file_on_ending_signals();
  // Its reports end their lines in LF on every system, as they are written: on Windows too, so
  // that a report piped to a file there holds the same bytes as on Linux.
  imgrebuild::set_binary_stdout();
  // The standard streams get buffers of their own here, at the start, rather than at the first
  // write of a report.
  std::ios::sync_with_stdio(false);
  return imgrebuild::cover::run(argc, argv, std::cout, std::cerr, {},
                                imgrebuild::stdout_is_terminal());
}
