// imgcover and imgrebuild read a job through the same code: on every job that imgrebuild
// completes, the packets imgcover lists as lacked for each run of merged entries are exactly
// the PN= lines of that run's last report in imgrebuild's transcript.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cover_fixture.h"
#include "dumpgen_fixture.h"

namespace imgrebuild::testing {
namespace {

// Both sides are keyed by the first and last entry of a run, so a difference in how entries are
// merged fails as well as a difference in packets. Runs that lack nothing appear on neither side.
// The ASSERT leaves only this function, not the test that calls it.
void expect_same_lacked(const JobDir& job, const std::string& what) {
  const RunResult rebuilt = job.run();
  ASSERT_EQ(rebuilt.status, 0) << what << ": imgrebuild does not complete";
  const CoverResult covered = cover(job, {"--format=csv"});
  EXPECT_EQ(covered.err, "") << what;
  const auto expected = last_reports(rebuilt.transcript);
  EXPECT_EQ(lacked_by_stretch(covered.out), expected) << what;
  // Status 1 says that packets are lacked, 0 that none are.
  EXPECT_EQ(covered.status, expected.empty() ? 0 : 1) << what;
}

TEST(CoverProperty, RoundTripsThroughDumpgen) {
  const char* const option_sets[] = {
      "--loss 0.03 --passes 2 --seed 1",
      "--loss 0.2 --passes 3 --repass 0,2,4 --seed 5 --sc-s 2 --pages 300",
      "--loss 0.5 --passes 4 --seed 9 --pages 7 --crlf",
      "--loss 0.9 --passes 1 --seed 2 --pages 1273",
      "--loss 0.1 --passes 5 --repass 1 --seed 77 --pages 64 --prefix x",
      "--loss 0 --pages 100",
  };
  // The fixed seed gives the same inputs in each run of the test. The sets share one generator, so
  // adding or moving a set changes the inputs of those after it.
  std::mt19937 rng(3);
  for (const char* options : option_sets) {
    JobDir job;
    std::string input(400000 + rng() % 100000, '\0');
    for (char& c : input) c = static_cast<char>(rng());
    cut_with_dumpgen(job, input, options);
    // A failed ASSERT inside a helper returns from that helper alone. Without this check the
    // comparison would go on with a job that was not fully cut. It also sees a fatal failure from
    // an earlier set.
    if (HasFatalFailure()) return;
    expect_same_lacked(job, options);
  }
}

struct Dump {
  std::string name;
  std::string text;
};

// Keeps the order and the repeats of numbers: {0, 1, 1} gives packet 1 twice with equal payloads.
// Another value of first gives the same packet a different payload.
std::string packets(const std::vector<unsigned>& numbers, unsigned first = 0x10) {
  std::string s;
  for (unsigned PN : numbers) s += packet(0xC0, PN, first);
  return s;
}

TEST(CoverProperty, HostileJobs) {
  const std::string good = packet(0xC0, 1);
  std::string zz = good;
  zz.replace(30, 2, "ZZ");
  std::string tabs = good;
  for (char& c : tabs) c = c == ' ' ? '\t' : c;
  // In the case of repeats, p1 to p3 together hold packets 0 to 5 and lack 6. After q, p4 starts a
  // new run with the same range, which has only packet 6 and lacks 0 to 5.
  const struct {
    const char* what;
    int SC_S;
    std::vector<Dump> dumps;
  } cases[] = {
      {"only equal ranges merge, not equal sums", 3,
       {{"a_3_0_3_1.txt", packets({0, 2})},
        {"b_3_0_3_1.txt", packets({1})},
        {"c_3_2_3_3.txt", packets({0, 1, 2, 3})},
        {"d_3_4_3_5.txt", packets({3})},
        {"e_3_3_3_6.txt", packets({0, 5})}}},
      {"flags beyond the entry before do not count", 3,
       {{"x_3_3_3_6.txt", packets({5})}, {"y_5_0_5_1.txt", packets({0})}, {"z_3_1_3_4.txt", ""}}},
      {"repeats add up until another range comes between", 0,
       {{"p1_0_0_0_3.txt", packets({0, 1, 1})},
        {"p2_0_0_0_3.txt", packets({2, 3})},
        {"p3_0_0_0_3.txt", packets({4, 5})},
        {"q_0_4_0_7.txt", packets({0, 1, 2, 3, 4, 5, 6})},
        {"p4_0_0_0_3.txt", packets({6})}}},
      {"single-packet entries and a first entry of sum 0", 0,
       {{"z_0_0_0_0.txt", ""},
        {"o1_0_5_0_4.txt", packets({0})},
        {"o2_0_5_0_4.txt", ""},
        {"n_0_7_0_6.txt", ""}}},
      {"lines that are no packets, wrapped and negative numbers, CR LF", 100,
       {{"d_101_4_101_5.txt",
         "\n    \n" + good.substr(0, good.size() - 4) + "\n" + zz + tabs + packet(0xC0, 0x000103) +
             "C0 FFFF 00 01" + good.substr(11) + packet(0xC0, 6, 0x40)},
        {"e_101_4_101_5.txt", packet(0xC0, 0x10000)},
        {"f_101_6_101_6.txt", [&] {
           std::string s = packets({0, 1});
           // The line feed moves to at + 1 when CR is inserted before it, so the search resumes at
           // at + 2. A smaller step would find the same line feed again without end.
           for (std::size_t at = 0; (at = s.find('\n', at)) != std::string::npos; at += 2) {
             s.insert(at, "\r");
           }
           return s;
         }()}}},
      {"different payloads for one packet (imgrebuild lets the last one win)", 0,
       {{"c_0_0_0_3.txt", packets({0, 1}) + packets({1}, 0x20)},
        {"d_0_0_0_3.txt", packets({0}, 0x30)}}},
  };
  for (const auto& c : cases) {
    JobDir job;
    std::vector<std::string> names;
    // The names keep the order of the dumps, because only neighbouring entries merge. Empty dumps
    // are written too: a missing file would put a message on stderr, which must stay empty.
    for (const Dump& d : c.dumps) {
      names.push_back(d.name);
      job.write(d.name, d.text);
    }
    job.write("file_info.txt",
              job_file(600000, static_cast<int>(names.size()), c.SC_S, names));
    expect_same_lacked(job, c.what);
  }
}

}  // namespace
}  // namespace imgrebuild::testing
