#include "base/platform.h"

#include <csignal>

namespace imgrebuild {

void ignore_broken_pipe() {
#ifndef _WIN32
  (void)std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace imgrebuild
