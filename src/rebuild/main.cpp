// imgrebuild: rebuilds "output.bin" from the packet dumps that "file_info.txt" lists, in the
// current directory. "--help", "-h" and "--version" print a text instead; other arguments are
// ignored.
#include <cstdio>
#include <iostream>
#include <new>
#include <streambuf>

#include "base/platform.h"
#include "rebuild/command_line.h"
#include "rebuild/failure_report.h"
#include "rebuild/run.h"

namespace {

// Standard output through the C library's stream, with no buffer of its own: where the standard
// streams' set-up failed for want of memory, std::cout may be left with no buffer it can write.
class CStdout final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::fputc(c, stdout) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<std::size_t>(n), stdout));
  }
  int sync() override { return std::fflush(stdout) == 0 ? 0 : -1; }
};

}  // namespace

int main(int argc, char** argv) {
  imgrebuild::ignore_broken_pipe();
  imgrebuild::ignore_file_size_limit_signal();
  imgrebuild::set_binary_stdout();
  try {
    // The standard streams get buffers of their own, allocated here rather than at the first
    // message; their reads and writes go on where a signal interrupts them.
    std::ios::sync_with_stdio(false);
    const auto answered = imgrebuild::answer_command_line(argc, argv, std::cout);
    // The current directory as "": the job's files are opened by their names as they stand,
    // without a "./" that the system would look up for each of them.
    return imgrebuild::process_status(answered ? *answered
                                               : imgrebuild::run(std::cout, std::cin, ""));
  } catch (const std::bad_alloc&) {
    // Only before the run's start: the run itself takes all its memory at once and says so.
    // The C library's stream writes unbuffered when it has no memory for a buffer.
    CStdout c_stdout;
    std::ostream out(&c_stdout);
    imgrebuild::Console console(out);
    imgrebuild::report(console, {imgrebuild::Failure::kNoMemory});
    console.flush();
    return imgrebuild::process_status(imgrebuild::kFailureStatus);
  }
}
