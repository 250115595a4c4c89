// Jobs that a run refuses with a message and the failure status, each with its transcript and
// what then stands at output.bin: one table for the run in-process (run_test.cpp) and for the
// tool as a process of its own (tool_faults_test.cpp), which also holds it to exit status 255,
// nothing on standard error and no wait on a FIFO.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "job_fixture.h"

namespace imgrebuild::testing {

struct RefusedJob {
  std::string what;
  std::function<void(const JobDir&)> prepare;
  std::string transcript;
  std::string output;  // output_state() after the run
  bool fifo = false;   // a FIFO, which a wrong run would block on
  bool posix = false;  // FIFOs and devices, which a Windows file system lacks
};

inline std::vector<RefusedJob> refused_jobs() {
  namespace fs = std::filesystem;
  const std::string entry_0_0 = entry_lines(0, "d_0_0_0_0.txt", "SSC=0 SP=0 ESC=0 EP=0", 2);
  const std::string job = job_file(100, 1, 0, {"d_0_0_0_0.txt"});
  const std::string read_error = banner(100, 1, 0) + entry_0_0 + "read file open error.\r\n";
  const std::string write_error = banner(100, 1, 0) + "write file open error.\r\n";
  // The job of one entry with its dump, but for the name `special`, which `make` makes.
  const auto with = [job](const char* special, std::function<void(const fs::path&)> make) {
    return [job, special, make](const JobDir& dir) {
      if (std::string(special) != "file_info.txt") dir.write("file_info.txt", job);
      if (std::string(special) != "d_0_0_0_0.txt") dir.write("d_0_0_0_0.txt", packet(0xC0, 0));
      make(dir.path() / special);
    };
  };
  const auto directory = [](const fs::path& p) { fs::create_directory(p); };
  const auto nothing = [](const fs::path&) {};
#ifdef _WIN32
  const auto fifo = [](const fs::path&) { ADD_FAILURE() << "no FIFOs on Windows"; };
#else
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0) << p; };
#endif
  const auto link_to = [](const char* target) {
    return [target](const fs::path& p) { fs::create_symlink(target, p); };
  };
  const std::string start = "Program start ver.3\r\nread file open error.\r\n";
  std::vector<RefusedJob> jobs = {
      {"the job file missing", with("file_info.txt", nothing), start, "absent"},
      {"the job file a directory", with("file_info.txt", directory), start, "absent"},
      {"the job file a FIFO", with("file_info.txt", fifo), start, "absent", true, true},
      {"output.bin a directory", with("output.bin", directory), write_error, "directory"},
      {"output.bin a FIFO", with("output.bin", fifo), write_error, "fifo", true, true},
      {"a dump file missing", with("d_0_0_0_0.txt", nothing), read_error, "bytes:" + ff(1124)},
      {"a dump file a directory", with("d_0_0_0_0.txt", directory), read_error,
       "bytes:" + ff(1124)},
      {"a dump file a FIFO", with("d_0_0_0_0.txt", fifo), read_error, "bytes:" + ff(1124), true,
       true},
      {"a dump file a symlink to /dev/zero", with("d_0_0_0_0.txt", link_to("/dev/zero")),
       read_error, "bytes:" + ff(1124), false, true},
      {"a dump line that is not image data",
       with("d_0_0_0_0.txt",
            [](const fs::path& p) {
              std::ofstream(p, std::ios::binary) << packet(0xC0, 1) + "C2 00 00 00\n";
            }),
       banner(100, 1, 0) + entry_0_0 + "ID=c2\r\nDATA IS NOT IMAGE DATA\r\nSTOP\r\n",
       "bytes:" + ff(1124)},
  };
  // A device is not written to at all, for a small image or a large one.
  for (const char* device : {"/dev/full", "/dev/null"}) {
    for (const int imagesize : {0, 1000000}) {
      jobs.push_back({std::string("output.bin a symlink to ") + device + ", imagesize " +
                          std::to_string(imagesize),
                      [device, imagesize](const JobDir& dir) {
                        dir.write("file_info.txt", job_file(imagesize, 0, 0, {}));
                        fs::create_symlink(device, dir.path() / "output.bin");
                      },
                      banner(imagesize, 0, 0) + "write file open error.\r\n",
                      std::string("link to ") + device, false, true});
    }
  }
  return jobs;
}

}  // namespace imgrebuild::testing
