// The operator's loop closes when copies disagree: a job cut by dumpgen with loss and corrupted
// lines, imgcover's request lines, dumpgen's re-dumps of exactly those ranges added, again and
// again: within a bounded number of rounds imgcover ends with status 0 and --image is the source.
// Once with one station whose passes corrupt, once with two stations of which one corrupts, and
// once with --expect where a single copy of a byte was corrupted, which only the checksum shows.
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cover_fixture.h"
#include "dumpgen_fixture.h"

namespace imgrebuild::testing {
namespace {

constexpr int kRounds = 12;

// Has dumpgen cut `input.bin` of `job` into the job in `dir` (created), with `options`.
void cut(const JobDir& job, const std::string& dir, const std::vector<std::string>& options) {
  std::vector<std::string> args = options;
  args.push_back((job.path() / "input.bin").string());
  args.push_back((job.path() / dir).string());
  const ProcessResult r = run_program(DUMPGEN, args, job.path(), Input::kEmpty);
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

// The request lines as one argument of --redump.
std::string ranges_of(const std::string& lines) {
  std::string ranges = lines;
  for (char& c : ranges) c = c == '\n' ? ' ' : c;
  while (!ranges.empty() && ranges.back() == ' ') ranges.pop_back();
  return ranges;
}

std::string random_image(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string input(size, '\0');
  for (char& c : input) c = static_cast<char>(rng());
  return input;
}

// Rounds of imgcover `args` and `dirs`, its request lines re-dumped into `into` (one of `dirs`)
// with `redump` options (a new seed each round), until it ends with status 0; then its --image
// must be `input`. Returns the rounds taken.
int close_loop(const JobDir& job, const std::string& input, const std::vector<std::string>& dirs,
               const std::string& into, const std::vector<std::string>& args,
               const std::vector<std::string>& redump) {
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> survey = args;
    survey.push_back("--image=image.bin");
    survey.insert(survey.end(), dirs.begin(), dirs.end());
    const CoverResult r = cover(job, survey);
    if (r.status == 0) {
      EXPECT_EQ(read_file(job.path() / "image.bin"), input) << "round " << round;
      return round;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> ask = args;
    ask.push_back("--requests");
    ask.insert(ask.end(), dirs.begin(), dirs.end());
    const CoverResult lines = cover(job, ask);
    EXPECT_FALSE(lines.out.empty()) << "round " << round << ": not finished, nothing asked for\n"
                                    << r.out;
    if (lines.out.empty()) return -1;
    std::vector<std::string> again = redump;
    again.push_back("--seed=" + std::to_string(100 + round));
    again.push_back("--redump=" + ranges_of(lines.out));
    cut(job, into, again);
  }
  ADD_FAILURE() << "not finished after " << kRounds << " rounds";
  return -1;
}

TEST(CoverLoop, OneStationWhosePassesCorrupt) {
  // A pass with loss and corrupted lines, a whole second pass: every byte has a copy, those
  // whose copies differ tie until a re-dump decides.
  JobDir job;
  const std::string input = random_image(60000, 1);
  job.write("input.bin", input);
  cut(job, "job", {"--pages=32", "--loss=0.1", "--corrupt=0.05", "--seed=1"});
  cut(job, "job", {"--seed=2", "--redump=0:0-0:234"});
  const CoverResult first = cover(job, {"job"});
  ASSERT_NE(first.out.find(" in conflict\n"), std::string::npos) << first.out;
  ASSERT_EQ(first.out.find(" 0 in conflict\n"), std::string::npos) << first.out;
  EXPECT_GE(close_loop(job, input, {"job"}, "job", {}, {"--loss=0.1", "--corrupt=0.05"}), 1);
}

TEST(CoverLoop, IdenticalPassesOfOneStationAreCopiesEach) {
  // Clean re-dumps of one range hold the same bytes, yet each is a pass of its own: two of them
  // outvote the corrupted first pass. A file of the same bytes in another station's job is a
  // copy of that file, and adds nothing.
  JobDir job;
  const std::string input = random_image(30000, 4);
  job.write("input.bin", input);
  cut(job, "job", {"--pages=16", "--corrupt=0.1", "--seed=6"});
  cut(job, "job", {"--redump=0:0-0:117"});
  const CoverResult tie = cover(job, {"job"});
  EXPECT_EQ(tie.status, 1);
  ASSERT_EQ(tie.out.find(" 0 in conflict\n"), std::string::npos) << tie.out;
  cut(job, "job", {"--redump=0:0-0:117"});
  ASSERT_EQ(read_file(job.path() / "job" / "redump1_0_0_0_117.txt"),
            read_file(job.path() / "job" / "redump2_0_0_0_117.txt"));
  const CoverResult settled = cover(job, {"--image=image.bin", "job"});
  EXPECT_EQ(settled.status, 0) << settled.out;
  EXPECT_EQ(read_file(job.path() / "image.bin"), input);
  // The second clean re-dump given as another station's instead: a copy of the first one's file.
  std::filesystem::create_directories(job.path() / "other");
  std::ofstream(job.path() / "other" / "redump1_0_0_0_117.txt", std::ios::binary)
      << read_file(job.path() / "job" / "redump2_0_0_0_117.txt");
  std::ofstream(job.path() / "other" / "file_info.txt", std::ios::binary)
      << "copied\nimagesize 30000\nnumfile 1\nSC_S 0\nredump1_0_0_0_117.txt\n";
  std::string info = read_file(job.path() / "job" / "file_info.txt");
  const std::string second = "redump2_0_0_0_117.txt\n";
  info.erase(info.find(second), second.size());
  const std::size_t numfile = info.find("numfile ");
  info.replace(numfile, info.find('\n', numfile) - numfile,
               "numfile " + std::to_string(std::atoi(info.c_str() + numfile + 8) - 1));
  std::ofstream(job.path() / "job" / "file_info.txt", std::ios::binary | std::ios::trunc) << info;
  EXPECT_EQ(cover(job, {"job", "other"}).status, 1);
}

TEST(CoverLoop, TwoStationsOneOfWhichCorrupts) {
  JobDir job;
  const std::string input = random_image(60000, 2);
  job.write("input.bin", input);
  cut(job, "clean", {"--pages=32", "--seed=3"});
  cut(job, "noisy", {"--pages=32", "--loss=0.1", "--corrupt=0.1", "--seed=4"});
  // The noisy station's bytes tie with the clean one's; the clean one is asked again.
  EXPECT_GE(close_loop(job, input, {"clean", "noisy"}, "clean", {}, {"--loss=0.1"}), 1);
}

std::string hex_of(const unsigned char* digest, int size) {
  std::string hex;
  for (int k = 0; k < size; ++k) {
    char two[3];
    (void)std::snprintf(two, sizeof two, "%02x", digest[k]);
    hex += two;
  }
  return hex;
}

TEST(CoverLoop, AChecksumFindsASingleCorruptedCopy) {
  const std::string input = random_image(60000, 3);
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  const unsigned long crc = crc32(0L, bytes, static_cast<unsigned>(input.size()));
  const unsigned char crc_digest[4] = {
      static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
      static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
  unsigned char sha[32];
  ASSERT_NE(gcry_check_version(nullptr), nullptr);
  gcry_md_hash_buffer(GCRY_MD_SHA256, sha, input.data(), input.size());
  for (const std::string& expect :
       {"--expect=crc32:" + hex_of(crc_digest, 4), "--expect=SHA256:" + hex_of(sha, 32)}) {
    SCOPED_TRACE(expect);
    JobDir job;
    job.write("input.bin", input);
    cut(job, "job", {"--pages=32", "--seed=5"});
    // Byte 40000, packet 44 of the stretch from page 128, changed in its only copy.
    const std::filesystem::path dump = job.path() / "job" / "dump_0_128_0_159.txt";
    std::string lines = read_file(dump);
    const std::size_t line = lines.find("\nC0 00 00 2C 00 ");
    ASSERT_NE(line, std::string::npos);
    char& digit = lines[line + 1 + 15 + 3 * (40000 - 128 * 256 - 44 * 163)];
    digit = digit == '0' ? '1' : '0';
    std::ofstream(dump, std::ios::binary | std::ios::trunc) << lines;
    // Nothing is lacked and no copies differ, yet the image is not finished; its page is asked
    // for again, among those of a single copy.
    const CoverResult r = cover(job, {expect, "job"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("does not match"), std::string::npos) << r.out;
    const CoverResult asked = cover(job, {expect, "--requests", "job"});
    EXPECT_EQ(asked.out, "0:0-0:234\n");
    EXPECT_EQ(cover(job, {"job"}).status, 0);  // without the checksum it looks finished
    EXPECT_EQ(close_loop(job, input, {"job"}, "job", {expect}, {}), 1);
    // The corrupted file read last, its copy the value that stands: the checksum tries the
    // values of the byte and settles it.
    std::string info = read_file(job.path() / "job" / "file_info.txt");
    const std::string name = "dump_0_128_0_159.txt\n";
    info.erase(info.find(name), name.size());
    std::ofstream(job.path() / "job" / "file_info.txt", std::ios::binary | std::ios::trunc)
        << info << name;
    const CoverResult settled = cover(job, {expect, "--image=image.bin", "job"});
    EXPECT_EQ(settled.status, 0) << settled.out;
    EXPECT_NE(settled.out.find("matches, 1 byte in conflict settled by it"), std::string::npos)
        << settled.out;
    EXPECT_EQ(read_file(job.path() / "image.bin"), input);
  }
}

}  // namespace
}  // namespace imgrebuild::testing
