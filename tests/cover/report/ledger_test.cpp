// imgcover --requests --ledger: a rehearsal of the operator's loop with an answer lost, a station
// that answers late and a page that never arrives; the ledger's records and the mapfile's history
// as ddrescuelog reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/platform.h"
#include "cover/files/file_system.h"
#include "cover_fixture.h"
#include "dumpgen_fixture.h"

namespace imgrebuild::testing {
namespace {

namespace fs = std::filesystem;

// The pages (image pages, SC_S 0) of request lines, in the order written.
std::vector<std::int64_t> pages_of_lines(const std::string& lines) {
  std::vector<std::int64_t> pages;
  std::istringstream words(lines);
  for (std::string word; words >> word;) {
    long long SSC = 0, SP = 0, ESC = 0, EP = 0;
    if (std::sscanf(word.c_str(), "%lld:%lld-%lld:%lld", &SSC, &SP, &ESC, &EP) != 4) continue;
    for (long long p = SSC * 1024 + SP; p <= ESC * 1024 + EP; ++p) pages.push_back(p);
  }
  return pages;
}

// The "N in flight" and so on of the ledger's note on standard error; -1 when there is none.
struct Counts {
  long long never = -1, in_flight = -1, again = -1, given_up = -1;
};
Counts counts_of(const std::string& err) {
  Counts c;
  const std::size_t at = err.find(".ledger: ");
  if (at != std::string::npos) {
    (void)std::sscanf(err.c_str() + at,
                      ".ledger: %lld pages never asked, %lld in flight, %lld asked again, %lld "
                      "given up",
                      &c.never, &c.in_flight, &c.again, &c.given_up);
  }
  return c;
}

// Takes out of the dump files named redump`number`_* every packet line whose payload reaches a
// byte of image page `dead`: the sender never gets that page through.
void lose_page(const JobDir& job, int number, std::int64_t dead) {
  const std::string prefix = "redump" + std::to_string(number) + "_";
  for (const auto& file : fs::directory_iterator(job.path())) {
    const std::string name = file.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    long long SSC = 0, SP = 0, ESC = 0, EP = 0;
    ASSERT_EQ(
        std::sscanf(name.c_str() + prefix.size(), "%lld_%lld_%lld_%lld", &SSC, &SP, &ESC, &EP), 4);
    const long long base = (SSC * 1024 + SP) * 256;
    std::istringstream in(read_file(file.path()));
    std::string kept;
    for (std::string line; std::getline(in, line);) {
      unsigned id = 0, n2 = 0, n1 = 0, n0 = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%x %x %x %x", &id, &n2, &n1, &n0), 4);
      const long long first = base + 163LL * ((n2 << 16) | (n1 << 8) | n0);
      if (first < (dead + 1) * 256 && first + 163 > dead * 256) continue;
      kept += line + "\n";
    }
    job.write(name, kept);
  }
}

bool ddrescuelog_there(std::string& why) {
#ifdef _WIN32
  why = "needs ddrescuelog, a GNU program that Windows lacks, and a POSIX shell";
  return false;
#else
  if (std::system("ddrescuelog --version >/dev/null 2>&1") == 0) return true;
  why = "ddrescuelog is not installed (Debian package gddrescue)";
  return false;
#endif
}

// The pages that `ddrescuelog -b 256 -l LETTERS` lists of the mapfile `map`.
std::set<std::int64_t> listed_pages(const JobDir& job, const fs::path& map, const char* letters) {
  const fs::path out = job.path() / "listed";
  const std::string command = "ddrescuelog -b 256 -l'" + std::string(letters) + "' '" +
                              map.string() + "' >'" + out.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::set<std::int64_t> pages;
  std::istringstream in(read_file(out));
  for (long long page = 0; in >> page;) pages.insert(page);
  return pages;
}

TEST(CoverLedger, TheLoopEndsWithALostAnswerALateStationAndAPageThatNeverArrives) {
  std::string why;
  const bool ddrescuelog = ddrescuelog_there(why);
#ifndef _WIN32
  // In CI a missing ddrescuelog is a failure, not a part of the test left out.
  if (!ddrescuelog && std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true") {
    FAIL() << why;
  }
#endif
  if (!ddrescuelog) std::printf("the mapfile is not read back: %s\n", why.c_str());
  JobDir job;
  std::string input(90000, '\0');
  for (std::size_t k = 0; k < input.size(); ++k) input[k] = static_cast<char>(k * 7 + k / 300);
  cut_with_dumpgen(job, input, "--pages 64 --loss 0.2 --seed 4");
  if (HasFatalFailure()) return;
  const std::string ledger =
      (job.path().parent_path() / (job.path().filename().string() + ".ledger")).string();
  const fs::path map = job.path().parent_path() / (job.path().filename().string() + ".map");
  const std::vector<std::string> args{"--requests", "--ledger=" + ledger, "--give-up=3",
                                      "--mapfile=" + map.string(), job.path().string()};

  // Pass 1 asks for everything wanted; the dead page is the first of it.
  CoverResult r = cover(job, args);
  ASSERT_EQ(r.status, 1) << r.err;
  const std::string first_lines = r.out;
  const std::vector<std::int64_t> first_asked = pages_of_lines(r.out);
  ASSERT_GT(first_asked.size(), 6u);
  const std::int64_t dead = first_asked.front();
  EXPECT_EQ(counts_of(r.err).never, static_cast<long long>(first_asked.size())) << r.err;
  if (ddrescuelog) {
    EXPECT_EQ(listed_pages(job, map, "?"),
              std::set<std::int64_t>(first_asked.begin(), first_asked.end()));
  }

  // Asked again before anything came: every page is in flight, nothing is asked twice.
  r = cover(job, args);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(counts_of(r.err).in_flight, static_cast<long long>(first_asked.size())) << r.err;
  if (ddrescuelog) {
    EXPECT_EQ(listed_pages(job, map, "*"),
              std::set<std::int64_t>(first_asked.begin(), first_asked.end()));
  }

  // A station answers the first half of the lines only, with answers lost; the other half is
  // late. The next lines ask for what was lost, never for the late half, which is in flight.
  std::vector<std::string> words;
  {
    std::istringstream all(first_lines);
    for (std::string word; all >> word;) words.push_back(word);
  }
  ASSERT_GT(words.size(), 2u);
  std::string early, late;
  for (std::size_t k = 0; k < words.size(); ++k)
    (k < words.size() / 2 ? early : late) += words[k] + " ";
  int number = 1;
  ASSERT_EQ(redump_with_dumpgen(job, early, "--loss 0.3 --seed 8").exit_status, 0);
  lose_page(job, number++, dead);
  r = cover(job, args);
  const std::vector<std::int64_t> late_pages = pages_of_lines(late);
  for (const std::int64_t page : pages_of_lines(r.out)) {
    EXPECT_EQ(std::count(late_pages.begin(), late_pages.end(), page), 0) << "page " << page;
  }
  EXPECT_EQ(counts_of(r.err).in_flight, static_cast<long long>(late_pages.size())) << r.err;

  // The late station's answer, then pass after pass until the loop ends: every page but the
  // dead one arrives; the dead one is given up after three asks.
  ASSERT_EQ(redump_with_dumpgen(job, late, "--seed 9").exit_status, 0);
  lose_page(job, number++, dead);
  int asks_of_dead = 2;  // passes 1 and 3
  int status = 1;
  for (int pass = 0; pass < 12 && status == 1; ++pass) {
    if (!r.out.empty()) {
      ASSERT_EQ(redump_with_dumpgen(job, r.out, "--seed " + std::to_string(20 + pass)).exit_status,
                0);
      lose_page(job, number++, dead);
    }
    r = cover(job, args);
    status = r.status;
    const std::vector<std::int64_t> asked = pages_of_lines(r.out);
    const Counts c = counts_of(r.err);
    if (c.given_up > 0) {
      EXPECT_EQ(asks_of_dead, 3) << "given up after " << asks_of_dead << " asks";
      // Given up, it is asked for last: only the pages given up (it and the neighbours that its
      // packets reach) come after it.
      const auto at = std::find(asked.begin(), asked.end(), dead);
      ASSERT_NE(at, asked.end()) << r.out;
      for (auto p = at; p != asked.end(); ++p) EXPECT_LE(std::abs(*p - dead), 1) << r.out;
    }
    asks_of_dead += static_cast<int>(std::count(asked.begin(), asked.end(), dead));
    if (ddrescuelog) {
      // The pages the lines ask for are those the mapfile holds as wanted and not in flight.
      EXPECT_EQ(listed_pages(job, map, "?/-"), std::set<std::int64_t>(asked.begin(), asked.end()));
    }
  }
  EXPECT_EQ(status, 3) << r.err;
  const Counts end = counts_of(r.err);
  EXPECT_EQ(end.never + end.in_flight + end.again, 0) << r.err;
  EXPECT_GE(end.given_up, 1) << r.err;
  EXPECT_LE(end.given_up, 3) << r.err;  // the dead page and the neighbours its packets reach
  if (ddrescuelog) {
    const std::set<std::int64_t> given_up = listed_pages(job, map, "-");
    EXPECT_TRUE(given_up.count(dead)) << "page " << dead;
    // -D says done only when everything is finished: not with pages given up.
    const std::string done = "ddrescuelog -D '" + map.string() + "' >/dev/null 2>&1";
    EXPECT_NE(std::system(done.c_str()), 0);
  }
  fs::remove(ledger);
  fs::remove(map);
}

TEST(CoverLedger, RecordsAreAppendedAndALineCutShortIsSkipped) {
  JobDir job;
  job.write("file_info.txt", job_file(1024, 1, 0, {"d_0_0_0_3.txt"}));
  job.write("d_0_0_0_3.txt", packet(0xC0, 0));
  job.write("l.ledger",
            "{\"time\": 1, \"entries\": 1, \"requests\": [\"0:3-0:3\"]}\n{\"time\": 2, \"ent");
  const CoverResult r = cover(job, {"--requests", "--ledger=l.ledger", job.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "0:0-0:3\n");
  EXPECT_NE(r.err.find("imgcover: note: l.ledger: line 2: no record; skipped\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("imgcover: note: l.ledger: 3 pages never asked, 0 in flight, 1 asked "
                       "again, 0 given up\n"),
            std::string::npos)
      << r.err;
  const std::string text = read_file(job.path() / "l.ledger");
  // The old bytes as they were, the cut line ended, the new record after it.
  EXPECT_EQ(text.rfind("{\"time\": 1, \"entries\": 1, \"requests\": [\"0:3-0:3\"]}\n{\"time\": 2, "
                       "\"ent\n{\"time\": ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(", \"entries\": 1, \"requests\": [\"0:0-0:3\"]}\n"), std::string::npos)
      << text;

  // A record of many ranges, far longer than a line of the job file may be, is read whole.
  std::string many = "{\"time\": 1, \"entries\": 1, \"requests\": [\"0:0-0:3\"";
  for (int k = 0; k < 300; ++k)
    many += ", \"9:" + std::to_string(k) + "-9:" + std::to_string(k) + "\"";
  job.write("l.ledger", many + "]}\n");
  const CoverResult again = cover(job, {"--requests", "--ledger=l.ledger", job.path().string()});
  EXPECT_EQ(again.err.rfind("imgcover: note: l.ledger: 0 pages never asked, 0 in flight, 4 asked "
                            "again, 0 given up\n",
                            0),
            0u)
      << again.err;
}

TEST(CoverLedger, EachPageByItsHistory) {
  // Pages 0 to 3 of sector 0 all lacked: one entry of 4 pages whose dump carries nothing.
  JobDir job;
  job.write("file_info.txt", job_file(1024, 1, 0, {"d_0_0_0_3.txt"}));
  job.write("d_0_0_0_3.txt", "");
  const std::string old = "{\"time\": 1, \"entries\": 1, \"requests\": [\"0:0-0:1\"]}\n";
  char now[64];
  (void)std::snprintf(now, sizeof now, "%.3f", unix_time());
  // Page 1 asked once more just now, of the job as it stands: in flight.
  const std::string recent =
      std::string("{\"time\": ") + now + ", \"entries\": 1, \"requests\": [\"0:1-0:1\"]}\n";
  const struct {
    const char* what;
    std::string ledger;
    std::vector<std::string> more;
    std::string lines;
    int status;
  } cases[] = {
      {"no ledger yet", "", {}, "0:0-0:3\n", 1},
      {"page 0 given up after three asks: asked last", old + old + old, {}, "0:2-0:3 0:0-0:1\n", 1},
      {"and left out", old + old + old, {"--drop-given-up"}, "0:2-0:3\n", 1},
      {"page 1 in flight: no join asks for it", old + recent, {"--join=3"}, "0:0-0:0 0:2-0:3\n", 1},
      {"in flight no more after the hold-off", old + recent, {"--hold-off=0"}, "0:0-0:3\n", 1},
      {"given up at once", old, {"--give-up=1", "--first=0:0-0:0"}, "0:2-0:3 0:0-0:1\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    job.write("l.ledger", c.ledger);
    std::vector<std::string> args{"--requests", "--ledger=l.ledger"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    args.push_back(job.path().string());
    const CoverResult r = cover(job, args);
    EXPECT_EQ(r.out, c.lines) << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
  }
  // Every page given up and nothing else wanted: status 3, the lines still ask for them.
  job.write("l.ledger", "{\"time\": 1, \"entries\": 1, \"requests\": [\"0:0-0:3\"]}\n");
  const CoverResult r =
      cover(job, {"--requests", "--ledger=l.ledger", "--give-up=1", job.path().string()});
  EXPECT_EQ(r.out, "0:0-0:3\n");
  EXPECT_EQ(r.status, 3);
}

TEST(CoverLedger, TheForecastCountsTheAsksThatHadTheirChance) {
  // Four pages of one page each; pages 0 and 1 arrived after their ask, 2 and 3 did not.
  JobDir job;
  job.write(
      "file_info.txt",
      job_file(1024, 4, 0, {"a_0_0_0_0.txt", "b_0_1_0_1.txt", "c_0_2_0_2.txt", "d_0_3_0_3.txt"}));
  job.write("a_0_0_0_0.txt", packet(0xC0, 0) + packet(0xC0, 1));
  // Packet 1 of page 0 reaches the first byte of page 1 with payload byte 93: the same value.
  job.write("b_0_1_0_1.txt", packet(0xC0, 0, 0x10 + 93) + packet(0xC0, 1));
  job.write("c_0_2_0_2.txt", "");
  job.write("d_0_3_0_3.txt", "");
  job.write("l.ledger", "{\"time\": 1, \"entries\": 0, \"requests\": [\"0:0-0:3\"]}\n");
  // 2 of 4 asks arrived; 2 pages wanted: (1 - 0.5^5)^2 = 0.938 < 0.95 <= (1 - 0.5^6)^2, so 6
  // passes for 95 %, 8 for 99 %; a budget of one page a pass holds the other back a pass more.
  const struct {
    std::vector<std::string> more;
    std::string note;
  } cases[] = {
      {{},
       "forecast: 6 more passes for 95 %, 8 for 99 % (50.0 % of the asks arrived; 0 of them "
       "for the budget)"},
      {{"--budget=7,1", "--first=0:3-0:3"},
       "forecast: 7 more passes for 95 %, 9 for 99 % (50.0 % of the asks "
       "arrived; 1 of them for the budget)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--requests", "--ledger=l.ledger"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    args.push_back(job.path().string());
    job.write("l.ledger", "{\"time\": 1, \"entries\": 0, \"requests\": [\"0:0-0:3\"]}\n");
    const CoverResult r = cover(job, args);
    EXPECT_NE(r.err.find("imgcover: note: l.ledger: " + c.note + "\n"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace imgrebuild::testing
