#include "rebuild/command_line.h"

#include <cstring>

#include "base/version.h"

namespace imgrebuild {

namespace {

// Written straight to the stream: these are answers to the command line, not the transcript of
// a run, which goes through Console.
constexpr char kUsage[] =
    "Usage: imgrebuild\r\n"
    "  or:  imgrebuild --help\r\n"
    "  or:  imgrebuild --version\r\n"
    "Runs the job in the current directory: reads file_info.txt and the dump files\r\n"
    "it names, writes output.bin and reports the packets each dump lacks, then waits\r\n"
    "for one character of standard input. Any other argument is ignored.\r\n"
    "\r\n"
    "  -h, --help     print this text\r\n"
    "      --version  print the version, the copyright and the licence\r\n"
    "\r\n";

void print_usage(std::ostream& out) {
  out << kUsage << "Report problems through " << kReportTo << ".\r\n"
      << "The manual: imgrebuild(1)\r\n";
}

void print_version(std::ostream& out) {
  out << "imgrebuild " << kVersion << "\r\n";
  for (const char* line : kCopyrightLines) out << line << "\r\n";
}

}  // namespace

std::optional<int> answer_command_line(int argc, const char* const* argv, std::ostream& out) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      print_usage(out);
    } else if (std::strcmp(argv[i], "--version") == 0) {
      print_version(out);
    } else {
      continue;
    }
    out.flush();
    return out ? 0 : -1;  // an answer that could not be written is a failure like a run's
  }
  return std::nullopt;
}

}  // namespace imgrebuild
