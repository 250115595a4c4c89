// --confine: a job from elsewhere makes imgcover read no file outside its JOBDIR, and no dump file
// larger than its packets take; without it the same job is read as imgrebuild reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "cover_fixture.h"

namespace imgrebuild::testing {
namespace {

namespace fs = std::filesystem;

// Both packets of a one-page entry (mcomsize 2). `longest`: each on the longest line that is
// still read whole, 1999 characters with its line feed, blanks after its values, and a carriage
// return before the line feed: 4000 bytes.
std::string both_packets(bool longest = false) {
  std::string dump;
  for (const unsigned PN : {0, 1}) {
    std::string line = packet(0xC0, PN);
    if (longest) {
      line.pop_back();
      line.resize(1998, ' ');
      line += "\r\n";
    }
    dump += line;
  }
  return dump;
}

TEST(CoverConfine, DumpFilesOutsideTheJobDirectoryOrLargerThanTheirPacketsAreNotRead) {
  // The job lies in top/job; top/o_0_0_0_0.txt is a dump file beside it. One entry, one page.
  const std::string outside = ": is outside the job directory; not read (--confine)\n";
  const struct {
    const char* what;
    std::string name;
    std::function<void(const fs::path& top)> make;
    std::string confined_err;  // "" when --confine reads it too
  } cases[] = {
      {"up a directory", "../o_0_0_0_0.txt", [](const fs::path&) {},
       "imgcover: job" + kSep + "../o_0_0_0_0.txt" + outside},
      {"up and down again", "sub/../d_0_0_0_0.txt",
       [](const fs::path& top) { fs::create_directory(top / "job" / "sub"); },
       "imgcover: job" + kSep + "sub/../d_0_0_0_0.txt" + outside},
      {"absolute", "/d_0_0_0_0.txt", nullptr, "imgcover: /d_0_0_0_0.txt" + outside},
      {"in a subdirectory", "sub/d_0_0_0_0.txt",
       [](const fs::path& top) {
         fs::create_directory(top / "job" / "sub");
         fs::rename(top / "job" / "d_0_0_0_0.txt", top / "job" / "sub" / "d_0_0_0_0.txt");
       },
       ""},
      {"as large as its packets can be", "d_0_0_0_0.txt",
       [](const fs::path& top) {
         std::ofstream(top / "job" / "d_0_0_0_0.txt", std::ios::binary) << both_packets(true);
       },
       ""},
      {"larger than its packets can be", "d_0_0_0_0.txt",
       [](const fs::path& top) {
         std::ofstream(top / "job" / "d_0_0_0_0.txt", std::ios::binary)
             << both_packets(true) + "\n";
       },
       "imgcover: job" + kSep +
           "d_0_0_0_0.txt: is larger than 4000 bytes, what its packets take; not read "
           "(--confine)\n"},
#ifndef _WIN32  // symbolic links, which Windows makes only with a privilege
      {"a link out", "l_0_0_0_0.txt",
       [](const fs::path& top) {
         fs::create_symlink("../o_0_0_0_0.txt", top / "job" / "l_0_0_0_0.txt");
       },
       "imgcover: job" + kSep + "l_0_0_0_0.txt" + outside},
      {"a link within", "l_0_0_0_0.txt",
       [](const fs::path& top) {
         fs::create_symlink("d_0_0_0_0.txt", top / "job" / "l_0_0_0_0.txt");
       },
       ""},
      {"in a linked directory out", "sub/d_0_0_0_0.txt",
       [](const fs::path& top) {
         fs::create_directory(top / "elsewhere");
         fs::copy_file(top / "job" / "d_0_0_0_0.txt", top / "elsewhere" / "d_0_0_0_0.txt");
         fs::create_directory_symlink("../elsewhere", top / "job" / "sub");
       },
       "imgcover: job" + kSep + "sub/d_0_0_0_0.txt" + outside},
#endif
  };
  for (const auto& c : cases) {
    JobDir top;
    fs::create_directory(top.path() / "job");
    top.write("o_0_0_0_0.txt", both_packets());
    top.write("job/d_0_0_0_0.txt", both_packets());
    top.write("job/file_info.txt", job_file(256, 1, 0, {c.name}));
    if (c.make) c.make(top.path());
    const CoverResult confined = cover(top, {"--confine", "job"});
    EXPECT_EQ(confined.err, c.confined_err) << c.what;
    EXPECT_EQ(confined.status, c.confined_err.empty() ? 0 : 2) << c.what;
    if (!c.confined_err.empty()) {
      // The entry covers its range, and nothing of it is received.
      EXPECT_NE(confined.out.find("0/2  0-1\n"), std::string::npos) << c.what << confined.out;
    }
    // Without --confine every one is read but the absolute name, which is not there.
    const CoverResult plain = cover(top, {"job"});
    EXPECT_EQ(plain.status, c.name[0] == '/' ? 2 : 0) << c.what << plain.err;
  }
}

#ifndef _WIN32
TEST(CoverConfine, AJobFileThatLeadsOutOfItsDirectoryIsNotRead) {
  JobDir top;
  fs::create_directory(top.path() / "job");
  top.write("o_0_0_0_0.txt", both_packets());
  top.write("info.txt", job_file(256, 1, 0, {"../o_0_0_0_0.txt"}));
  fs::create_symlink("../info.txt", top.path() / "job" / "file_info.txt");
  const CoverResult confined = cover(top, {"--confine", "job"});
  EXPECT_EQ(confined.err,
            "imgcover: job" + kSep +
                "file_info.txt: is outside the job directory; not read (--confine)\n");
  EXPECT_EQ(confined.out, "");
  EXPECT_EQ(confined.status, 2);
  // A second station's job file too: the first is surveyed, the second is its problem.
  fs::create_directory(top.path() / "first");
  top.write("first/d_0_0_0_0.txt", both_packets());
  top.write("first/file_info.txt", job_file(256, 1, 0, {"d_0_0_0_0.txt"}));
  const CoverResult stations = cover(top, {"--confine", "first", "job"});
  EXPECT_EQ(stations.err,
            "imgcover: job" + kSep +
                "file_info.txt: is outside the job directory; not read (--confine)\n");
  EXPECT_EQ(stations.status, 2);
  EXPECT_EQ(cover(top, {"job"}).status, 0);
}
#endif

}  // namespace
}  // namespace imgrebuild::testing
