// Loss reports over runs of several entries: what counts as received, and what adds up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/console.h"
#include "job_fixture.h"

namespace imgrebuild::testing {
namespace {

struct Dump {
  std::string name;
  std::vector<unsigned> received;
};

// Runs one job of the given dumps and returns each entry's report.
std::vector<std::string> reports_of(const std::vector<Dump>& dumps, int SC_S = 3) {
  JobDir job;
  std::vector<std::string> names;
  for (const Dump& d : dumps) {
    names.push_back(d.name);
    std::string text;
    for (unsigned PN : d.received) text += packet(0xC0, PN);
    job.write(d.name, text);
  }
  job.write("file_info.txt", job_file(600000, static_cast<int>(dumps.size()), SC_S, names));
  const RunResult r = job.run();
  EXPECT_EQ(r.status, 0) << r.transcript;
  std::vector<std::string> reports;
  for (const EntryReport& e : entry_reports(r.transcript)) reports.push_back(e.report);
  return reports;
}

TEST(LossReport, WorkedExampleMergesOnlyEqualRanges) {
  const std::vector<std::string> reports = reports_of({
      {"a_3_0_3_1.txt", {0, 2}},
      {"b_3_0_3_1.txt", {1}},           // the same range: adds up with the entry before
      {"c_3_2_3_3.txt", {0, 1, 2, 3}},  // all received
      {"d_3_4_3_5.txt", {3}},
      {"e_3_3_3_6.txt", {0, 5}},  // the same sum as the entry before, another range
  });
  const std::vector<std::string> expected = {
      loss_report({1, 3}),          loss_report({3}), loss_report({}), loss_report({0, 1, 2}),
      loss_report({1, 2, 3, 4, 6}),
  };
  EXPECT_EQ(reports, expected);
}

TEST(LossReport, CarriedFlagsBeyondTheEntryBeforeDoNotCount) {
  const std::vector<std::string> reports = reports_of({
      {"x_3_3_3_6.txt", {5}},
      {"y_5_0_5_1.txt", {0}},
      {"z_3_1_3_4.txt", {}},  // the sum of y, another range: nothing of x or y counts
  });
  const std::vector<std::string> expected = {
      loss_report({0, 1, 2, 3, 4, 6}), loss_report({1, 2, 3}), loss_report({0, 1, 2, 3, 4, 5, 6})};
  EXPECT_EQ(reports, expected);
}

TEST(LossReport, RepeatedDumpsOfAStretchAddUpUntilAnotherRangeComesBetween) {
  const std::vector<std::string> reports = reports_of(
      {
          {"p1_0_0_0_3.txt", {0, 1, 1}},  // a packet twice counts once
          {"p2_0_0_0_3.txt", {2, 3}},
          {"p3_0_0_0_3.txt", {4, 5}},
          {"q_0_4_0_7.txt", {0, 1, 2, 3, 4, 5, 6}},
          {"p4_0_0_0_3.txt", {6}},  // not next to the others any more
      },
      0);
  const std::vector<std::string> expected = {loss_report({2, 3, 4, 5, 6}), loss_report({4, 5, 6}),
                                             loss_report({6}), loss_report({}),
                                             loss_report({0, 1, 2, 3, 4, 5})};
  EXPECT_EQ(reports, expected);
}

TEST(LossReport, FirstEntryIsNeverMergedAndSinglePacketEntries) {
  const std::vector<std::string> reports = reports_of(
      {
          {"z_0_0_0_0.txt", {}},    // sum 0: nothing to merge with
          {"o1_0_5_0_4.txt", {0}},  // no page: one packet
          {"o2_0_5_0_4.txt", {}},   // repeated: packet 0 counts from the entry before
          {"n_0_7_0_6.txt", {}},
      },
      0);
  const std::vector<std::string> expected = {loss_report({0, 1}), loss_report({}), loss_report({}),
                                             loss_report({0})};
  EXPECT_EQ(reports, expected);
}

TEST(LossReport, EveryFlagOfAnEntryStartsCleared) {
  // Packet 3 of the first entry, of 7 packets, is the last packet of the next two, of 4: it
  // counts for neither.
  const std::vector<std::string> reports = reports_of({
      {"a_3_4_3_7.txt", {3}},
      {"b_3_0_3_1.txt", {}},
      {"c_3_0_3_1.txt", {}},
  });
  const std::vector<std::string> expected = {loss_report({0, 1, 2, 4, 5, 6}),
                                             loss_report({0, 1, 2, 3}), loss_report({0, 1, 2, 3})};
  EXPECT_EQ(reports, expected);
}

TEST(LossReport, LackedPacketsAnywhereAmongMany) {
  // Entries of 25 pages, 40 packets each, of other ranges one after the other: packets lacked
  // at either end, at and across each end of a run of 16 and nowhere, and all of them.
  const std::vector<std::vector<unsigned>> lacked = {
      {}, {0}, {15}, {16}, {15, 16}, {31, 32, 33}, {39}, {0, 1, 17, 38, 39}};
  std::vector<Dump> dumps;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i <= lacked.size(); ++i) {
    std::vector<unsigned> missing;
    if (i < lacked.size()) {
      missing = lacked[i];
    } else {
      for (unsigned PN = 0; PN < 40; ++PN) missing.push_back(PN);
    }
    Dump d{"w_3_" + std::to_string(25 * i) + "_3_" + std::to_string(25 * i + 24) + ".txt", {}};
    for (unsigned PN = 0; PN < 40; ++PN) {
      if (std::find(missing.begin(), missing.end(), PN) == missing.end()) d.received.push_back(PN);
    }
    dumps.push_back(d);
    expected.push_back(loss_report(missing));
  }
  EXPECT_EQ(reports_of(dumps), expected);
}

}  // namespace
}  // namespace imgrebuild::testing

// The console's numbers as "%lld" prints them, and its messages in order and whole however they
// fall across its buffer's ends.
TEST(Console, PrintsNumbersAsPrintfAndMessagesWholeAcrossItsBuffer) {
  std::ostringstream out;
  imgrebuild::Console console(out);
  std::string expected;
  const long long values[] = {0,         7,          10,          -1,        -10,
                              999999999, 2147483647, -2147483648, INT64_MAX, INT64_MIN};
  char text[32];
  for (const long long v : values) {
    console.put_number(v).put(";");
    expected += std::string(text, std::snprintf(text, sizeof text, "%lld", v)) + ";";
  }
  // Enough messages of uneven lengths to fill the buffer several times.
  for (int k = 0; k < 5000; ++k) {
    const std::string name(k % 37, static_cast<char>('a' + k % 26));
    console.say("na=%s\r\n", name.c_str());
    console.put("PN=").put_number(k).put(" is lacked.\r\n");
    expected += "na=" + name + "\r\nPN=" + std::to_string(k) + " is lacked.\r\n";
  }
  console.flush();
  EXPECT_FALSE(console.failed());
  EXPECT_EQ(out.str(), expected);
}
