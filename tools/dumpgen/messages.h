// How dumpgen says what went wrong and how it ends: "dumpgen: ..." on standard error, status 2
// for bad usage, 1 for an input or output that failed, 0 once standard output holds what it
// printed.
#pragma once

#include <string>

namespace dumpgen {

// A file name as a message shows it: whole up to 200 bytes, else its first and last 96 bytes
// with "..." between, so that the reason after it is never lost.
std::string shown(const std::string& name);

// Bad usage: "dumpgen: MESSAGE" and the hint of --help, status 2.
[[noreturn]] void usage_error(const std::string& msg);
// A usage error that a file shows: "dumpgen: FILE: reason".
[[noreturn]] void usage_error(const std::string& file, const std::string& reason);
// An input or output failure: "dumpgen: FILE: reason", status 1.
[[noreturn]] void fail(const std::string& file, const std::string& reason);
// Ends the program with status 0 once what it printed has reached standard output, or fails.
[[noreturn]] void exit_printed();

}  // namespace dumpgen
