// The few calls into the operating system that the standard library does not make.
#pragma once

namespace imgrebuild {

// Makes a write to a pipe whose reader has gone fail (to be reported like any failed write)
// instead of ending the process with SIGPIPE. Does nothing where there is no such signal.
void ignore_broken_pipe();

}  // namespace imgrebuild
