// Runs a command several times in a row and prints what the runs took together: wall time and
// CPU time (user and system, of the runs' processes), in microseconds, on one line. Standard
// input and output of every run are /dev/null; standard error is the caller's. Status 1 when a
// run cannot be started or ends with a status above MAX_STATUS (default 0), or by a signal.
//
//   imgrebuild_repeat RUNS [-s MAX_STATUS] [-C DIR] [-E NAME=VALUE]... COMMAND [ARG...]
//
// -C runs the command in DIR; -E sets an environment variable for it (in this process, so that
// no other program, such as env, is started in every run and timed with it). POSIX only.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

long long microseconds(const timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; }

long long now_us() {
  timespec ts{};
  (void)clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: imgrebuild_repeat RUNS [-s MAX_STATUS] [-C DIR] [-E NAME=VALUE]... "
                 "COMMAND [ARG...]\n");
    return 2;
  }
  const long runs = std::strtol(argv[1], nullptr, 10);
  int max_status = 0;
  const char* dir = nullptr;
  int first = 2;
  for (; first + 1 < argc; first += 2) {
    if (std::strcmp(argv[first], "-s") == 0) {
      max_status = std::atoi(argv[first + 1]);
    } else if (std::strcmp(argv[first], "-C") == 0) {
      dir = argv[first + 1];
    } else if (std::strcmp(argv[first], "-E") == 0) {
      if (putenv(argv[first + 1]) != 0) {
        std::perror("putenv");
        return 1;
      }
    } else {
      break;
    }
  }
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    std::perror("/dev/null");
    return 1;
  }
  long long cpu_us = 0;
  const long long start = now_us();
  for (long k = 0; k < runs; ++k) {
    const pid_t child = fork();
    if (child < 0) {
      std::perror("fork");
      return 1;
    }
    if (child == 0) {
      (void)dup2(null_fd, 0);
      (void)dup2(null_fd, 1);
      if (dir != nullptr && chdir(dir) != 0) _exit(126);
      execvp(argv[first], argv + first);
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
      std::perror("wait4");
      return 1;
    }
    cpu_us += microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > max_status) {
      std::fprintf(stderr, "imgrebuild_repeat: %s ended with status %d\n", argv[first],
                   WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      return 1;
    }
  }
  std::printf("%lld %lld\n", now_us() - start, cpu_us);
  return 0;
}
