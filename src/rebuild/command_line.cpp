#include "rebuild/command_line.h"

#include <cstring>

#include "base/version.h"

namespace imgrebuild {

namespace {

// Written straight to the stream: these are answers to the command line, not the transcript of
// a run, which goes through Console.
constexpr char kUsage[] =
    "usage: imgrebuild            run the job in the current directory\r\n"
    "       imgrebuild --help     print this text (also -h)\r\n"
    "       imgrebuild --version  print the version\r\n"
    "A run reads file_info.txt and the dump files it names, writes output.bin and\r\n"
    "reports the packets each dump lacks, then waits for one character of standard\r\n"
    "input. Any other argument is ignored. See imgrebuild(1).\r\n";

}  // namespace

std::optional<int> answer_command_line(int argc, const char* const* argv, std::ostream& out) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      out << kUsage;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      out << "imgrebuild " << kVersion << "\r\n";
    } else {
      continue;
    }
    out.flush();
    return out ? 0 : -1;  // an answer that could not be written is a failure like a run's
  }
  return std::nullopt;
}

}  // namespace imgrebuild
