#include "jobfile/run.h"

#include <cstring>
#include <new>
#include <vector>

#include "base/platform.h"
#include "base/version.h"
#include "dump/packet_line.h"
#include "jobfile/add.h"
#include "jobfile/check.h"

namespace imgrebuild::jobfile {

const char kUsage[] =
    "Usage: imgjob [--dir=JOBDIR] add DUMP...\n"
    "       imgjob [--dir=JOBDIR] check\n"
    "\n"
    "Keeps the job file JOBDIR/file_info.txt (default: the current directory).\n"
    "\n"
    "  add DUMP...  add an entry for each dump file, in the order given, right after\n"
    "               the last entry that numfile reads, and raise numfile by their\n"
    "               number; DUMP is written as given, relative to JOBDIR or absolute.\n"
    "               A name whose range does not parse or fit, whose file cannot be\n"
    "               read, or that is listed already refuses the whole command. The\n"
    "               job file is replaced at once, under a lock that other adds wait\n"
    "               for (JOBDIR/file_info.txt.lock).\n"
    "  check        report what imgrebuild and imgcover would refuse or skip: header\n"
    "               values, entry lines missing or past numfile, ranges refused, dump\n"
    "               files missing or not image data, a file listed twice\n"
    "\n"
    "options:\n"
    "  --dir=JOBDIR  the job's directory (also --dir JOBDIR)\n"
    "  -h, --help    print this text and exit\n"
    "  --version     print the version, the copyright and the licence and exit\n"
    "\n"
    "Exit status: 0 done (check: no problem), 1 a problem (add: a name or the job\n"
    "file refused, nothing written; check: a problem found), 2 bad usage, or a file\n"
    "that cannot be read or written.\n"
    "\n";

namespace {

constexpr int kDone = 0, kProblem = 1, kFailed = 2;

struct Command {
  std::string dir;
  std::string verb;
  std::vector<std::string> operands;
  bool help = false, version = false;
};

// Reads the option at argv[i] (and its value, advancing `i`); returns "" or what is wrong.
std::string parse_option(int argc, const char* const* argv, int& i, Command& c, bool& dir_given) {
  const char* arg = argv[i];
  if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
    c.help = true;
  } else if (std::strcmp(arg, "--version") == 0) {
    c.version = true;
  } else if (std::strncmp(arg, "--dir=", 6) == 0 || std::strcmp(arg, "--dir") == 0) {
    if (arg[5] == '\0' && i + 1 == argc) return "option --dir needs a value";
    c.dir = arg[5] == '=' ? arg + 6 : argv[++i];
    if (c.dir.empty()) return "--dir needs a JOBDIR";
    if (dir_given) return "--dir is given twice";
    dir_given = true;
  } else {
    return std::string("unknown option '") + arg + "'";
  }
  return "";
}

// What is wrong with the command and its operands, or "".
std::string check_command(const Command& c) {
  if (c.help || c.version) return "";
  if (c.verb.empty()) return "give add DUMP... or check";
  if (c.verb == "add") return c.operands.empty() ? "add needs one DUMP or more" : "";
  if (c.verb == "check") {
    return c.operands.empty() ? "" : "check takes no operand, not '" + c.operands.front() + "'";
  }
  return "unknown command '" + c.verb + "': give add DUMP... or check";
}

// Reads the command line; returns "" or what is wrong with it.
std::string parse(int argc, const char* const* argv, Command& c) {
  bool operands_only = false;
  bool dir_given = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (operands_only || arg[0] != '-' || arg[1] == '\0') {
      (c.verb.empty() ? c.verb : c.operands.emplace_back()) = arg;
    } else if (std::strcmp(arg, "--") == 0) {
      operands_only = true;
    } else if (std::string error = parse_option(argc, argv, i, c, dir_given); !error.empty()) {
      return error;
    }
  }
  return check_command(c);
}

int cannot_write_out(std::ostream& err) {
  err << "imgjob: standard output: cannot be written\n";
  return kFailed;
}

int help_or_version(const Command& command, std::ostream& out, std::ostream& err) {
  if (command.help) {
    out << kUsage << "Report problems through " << kReportTo << ".\nThe manual: imgjob(1)\n";
  } else {
    out << "imgjob " << kVersion << "\n";
    for (const char* line : kCopyrightLines) out << line << "\n";
  }
  return out.flush() ? kDone : cannot_write_out(err);
}

int add(const std::string& dir, const Command& command, std::ostream& err) {
  const AddOutcome outcome = add_entries(dir, command.operands);
  for (const std::string& message : outcome.messages) err << "imgjob: " << message << "\n";
  err.flush();
  if (outcome.status == AddStatus::kAdded) return kDone;
  return outcome.status == AddStatus::kRefused ? kProblem : kFailed;
}

int check(const std::string& dir, std::ostream& out, std::ostream& err) {
  if (!simd_choice().known) {
    err << "imgjob: IMGREBUILD_SIMD=" << simd_choice().requested
        << ": no such converter of dump lines; it takes table, ssse3, avx2 or avx512vbmi\n";
    err.flush();
    return kFailed;
  }
  const CheckReport report = check_job(dir);
  if (!report.readable) {
    for (const std::string& line : report.lines) err << "imgjob: " << line << "\n";
    err.flush();
    return kFailed;
  }
  for (const std::string& line : report.lines) out << line << "\n";
  std::string job_file;
  join_path(job_file, dir, "file_info.txt");
  out << job_file << ": " << report.entries << (report.entries == 1 ? " entry, " : " entries, ");
  if (report.problems == 0) {
    out << "no problem\n";
  } else {
    out << report.problems << (report.problems == 1 ? " problem\n" : " problems\n");
  }
  if (!out.flush()) return cannot_write_out(err);
  return report.problems == 0 ? kDone : kProblem;
}

int run_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                const std::string& cwd) {
  Command command;
  if (const std::string usage = parse(argc, argv, command); !usage.empty()) {
    err << "imgjob: " << usage << "\nTry 'imgjob --help'.\n";
    return kFailed;
  }
  if (command.help || command.version) return help_or_version(command, out, err);
  std::string dir = command.dir;
  if (!cwd.empty()) join_path(dir, cwd, command.dir.c_str());
  return command.verb == "add" ? add(dir, command, err) : check(dir, out, err);
}

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        const std::string& cwd) {
  try {
    return run_command(argc, argv, out, err, cwd);
  } catch (const std::bad_alloc&) {
    err << "imgjob: not enough memory\n";
    err.flush();
    return kFailed;
  }
}

}  // namespace imgrebuild::jobfile
