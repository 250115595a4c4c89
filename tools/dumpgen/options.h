// dumpgen's command line: its options, read and checked once into one value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packets.h"

namespace dumpgen {

// How the packets are sent, in every pass and in --redump's dumps alike.
struct Sending {
  double loss = 0.0;          // --loss
  double corrupt = 0.0;       // --corrupt
  std::uint64_t protect = 0;  // --protect
  std::uint64_t seed = 1;     // --seed
  bool crlf = false;          // --crlf
};

struct Options {
  std::uint64_t sc_s = 0;
  std::uint64_t pages = kMaxStretchPages;
  std::uint64_t passes = 1;
  bool repass_all = true;
  std::vector<std::uint64_t> repass;
  Sending sending;
  std::string prefix = "dump";
  bool replace = false;
  bool redump_given = false;
  std::string redump;            // --redump's value: the ranges to cut again
  std::vector<std::string> set;  // the options given, for those --redump refuses
  std::vector<std::string> operands;
};

// Reads the command line; --help and --version print and end the program, bad usage ends it with
// a message and status 2.
Options parse_args(int argc, char** argv);

// Reads `s`, decimal digits alone, as a number of at most `max`; false when it is none.
bool parse_u64(const std::string& s, std::uint64_t max, std::uint64_t& out);

}  // namespace dumpgen
