// imgcover --requests under a budget: lines that fit, small gaps joined, priority pages first,
// a domain that bounds what is judged and asked for, and what is left out said on stderr.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cover_fixture.h"
#include "dumpgen_fixture.h"

namespace imgrebuild::testing {
namespace {

namespace fs = std::filesystem;

// Runs imgcover with --requests on a copy of the sample job and on generated jobs, and judges its
// lines, its stderr and its exit status. Fixed tables come first: exact lines for chosen options,
// then options and domain files that must be refused with status 2. The property test draws a
// random Case for a generated job and hands it to check_case. That takes the wanted bytes from a
// separate CSV run, reads the request lines back into image pages, and holds both against the
// rules for budget, joining, domain and priority.
JobDir sample_job() {
  JobDir job;
  fs::copy(fs::path(IMGREBUILD_SOURCE_DIR) / "examples" / "job", job.path(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // The example folder may hold no output.bin; fs::remove then just returns false.
  fs::remove(job.path() / "output.bin");
  return job;
}

TEST(CoverRequestBudget, WorkedExamplesOnTheSample) {
  // The sample wants pages 9-10, 14, 19, 63, 82-83, 142-143, 147, 154-155, 171-172, 183-184
  // and 199-202 of sector 0 (its README tour).
  const JobDir job = sample_job();
  // With --budget=40 the first line is 8+9+9+9 characters and three spaces, 38 in all; 0:82-0:83
  // would make it 48, so it starts the next line. With --join=3 the gap 11-13 between pages 10 and
  // 14 is closed, but 15-18, four pages, is not. The status is 1 in each case because pages are
  // wanted, whether or not the budget has room for them.
  const struct {
    std::vector<std::string> args;
    std::string lines;
    std::string err;
    int status;
  } cases[] = {
      {{"--budget=40"},
       "0:9-0:10 0:14-0:14 0:19-0:19 0:63-0:63\n0:82-0:83 0:142-0:143 0:147-0:147\n"
       "0:154-0:155 0:171-0:172 0:183-0:184\n0:199-0:202\n",
       "",
       1},
      {{"--requests=2", "--budget=40"},
       "0:9-0:10 0:14-0:14\n0:19-0:19 0:63-0:63\n0:82-0:83 0:142-0:143\n0:147-0:147 "
       "0:154-0:155\n0:171-0:172 0:183-0:184\n0:199-0:202\n",
       "",
       1},
      {{"--budget=40,2"},
       "0:9-0:10 0:14-0:14 0:19-0:19 0:63-0:63\n0:82-0:83 0:142-0:143 0:147-0:147\n",
       "imgcover: note: request lines: 815 bytes in 10 pages remain unasked, in 4 ranges "
       "that the budget has no room for\n",
       1},
      {{"--join=3"},
       "0:9-0:14 0:19-0:19 0:63-0:63 0:82-0:83 0:142-0:147 0:154-0:155 0:171-0:172 0:183-0:184 "
       "0:199-0:202\n",
       "",
       1},
      {{"--first=0:150-0:199,0:60-0:70", "--budget=50,1"},
       "0:154-0:155 0:171-0:172 0:183-0:184 0:199-0:199\n",
       "imgcover: note: request lines: 1296 bytes in 13 pages remain unasked, in 8 ranges that "
       "the budget has no room for\n",
       1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--requests"};
    // A case that brings its own --requests=N replaces the bare --requests instead of adding to
    // it.
    if (c.args.front().rfind("--requests=", 0) == 0) args.clear();
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(job.path().string());
    const CoverResult r = cover(job, args);
    SCOPED_TRACE(args.front() + " " + args[1]);
    EXPECT_EQ(r.out, c.lines);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(CoverRequestBudget, ShapingOptionsNeedPageRanges) {
  const JobDir job = sample_job();
  // Several values sit just past a limit: 6 characters where 7 is the least, 1274 pages where 1273
  // is the most, page 1024 of a sector whose last is 1023.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--budget=40"}, "--budget shapes the request lines: give it with --requests"},
      {{"--requests", "--packet-lists", "--join=1"},
       "--join shapes the page ranges: give it without --packet-lists"},
      {{"--requests", "--budget=6"}, "--budget takes CHARS (7 to 1000000)"},
      {{"--requests", "--budget=40,0"}, "--budget takes CHARS"},
      {{"--requests", "--join=1274"}, "--join takes a number of pages from 0 to 1273"},
      {{"--requests", "--first=0:5-0:4"}, "--first takes ranges SSC:SP-ESC:EP"},
      {{"--requests", "--first=0:5-0:1024"}, "--first takes ranges SSC:SP-ESC:EP"},
      {{"--requests", "--domain=absent.map"}, "absent.map: cannot be read: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(job.path().string());
    const CoverResult r = cover(job, args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    // Searched for as a part, since more text may follow, such as the reason after "cannot be
    // read: ".
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// The domain's mapfile lines that are not blocks of its own.
TEST(CoverRequestBudget, ADomainThatIsNoMapfileIsRefused) {
  const JobDir job = sample_job();
  const struct {
    std::string map;
    std::string reason;
  } cases[] = {
      {"# only comments\n", "holds no status line: no mapfile"},
      {"0x0 +\n0x0 0x100\n", "line 2: no block line (POS SIZE STATUS)"},
      {"0x0 +\n0x0 0x100 x\n", "line 2: no block line (POS SIZE STATUS)"},
      {"0x0 0x100 +\n", "line 1: no status line (POS STATUS [PASS])"},
      {"0 + 1\n0x0 0xzz +\n", "line 2: no block line (POS SIZE STATUS)"},
  };
  for (const auto& c : cases) {
    job.write("domain.map", c.map);
    const CoverResult r = cover(job, {"--requests", "--domain=domain.map", job.path().string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "imgcover: domain.map: " + c.reason + "\n");
  }
}

// ---- The property over generated jobs ----

struct Case {
  // Image page 0 is written as page 0 of sector SC_S. Below, the ranges in first include their
  // last page, while blocks exclude their end byte.
  std::int64_t SC_S = 0;
  std::int64_t chars = 0, lines = 0;  // the budget; lines 0: none
  std::int32_t per_line = 0;          // --requests=N; 0: a bare --requests
  std::int64_t join = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> first;  // image pages
  bool domain = false;
  std::vector<std::pair<std::int64_t, std::int64_t>> blocks;  // domain bytes [first, end)
};

// Goes into the failure messages, since a random case has no name to find it by. It gives only the
// number of priority ranges and blocks, not their bounds.
std::string describe(const Case& c) {
  std::ostringstream s;
  s << "SC_S " << c.SC_S << ", budget " << c.chars << "," << c.lines << ", per line " << c.per_line
    << ", join " << c.join << ", " << c.first.size() << " first, "
    << (c.domain ? std::to_string(c.blocks.size()) + " domain blocks" : "no domain");
  return s.str();
}

std::string page_text(std::int64_t page, std::int64_t SC_S) {
  // A sector has 1024 pages: with SC_S 2, image page 1030 becomes 3:6. check_case reverses this
  // when it reads the lines.
  return std::to_string(SC_S + page / 1024) + ":" + std::to_string(page % 1024);
}

// The wanted bytes by the CSV's runs (lacked, not covered, in conflict), as [first, end).
std::vector<std::pair<std::int64_t, std::int64_t>> wanted_runs(const std::string& csv) {
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  std::istringstream in(csv);
  for (std::string line; std::getline(in, line);) {
    char kind[16] = "";
    long long offset = 0, size = 0;
    // A row that does not give a kind and two numbers, such as a heading, is skipped. The width 15
    // leaves room for the closing NUL in kind.
    if (std::sscanf(line.c_str(), "%15[a-z_],%lld,%lld,", kind, &offset, &size) != 3) continue;
    const std::string k = kind;
    if (k == "lacked" || k == "not_covered" || k == "conflict")
      runs.emplace_back(offset, offset + size);
  }
  return runs;
}

// The ASSERT in here ends only this function, so the caller must look at HasFatalFailure
// afterwards.
void check_case(const JobDir& job, const Case& c, std::int64_t imagesize) {
  const std::string what = describe(c);
  // What is wanted, page by page (wanted bytes inside the domain), from the account's runs.
  const CoverResult csv = cover(job, {"--format=csv", job.path().string()});
  std::map<std::int64_t, std::int64_t> want;  // page -> wanted bytes
  std::set<std::int64_t> domain_pages;
  for (const auto& [b, e] : c.blocks) {
    // A page counts as soon as a block touches it. The end is exclusive, hence the -1: block [100,
    // 512) gives pages 0 and 1, not 2.
    for (std::int64_t p = b / 256; p <= (std::min(e, imagesize + 1024) - 1) / 256; ++p)
      domain_pages.insert(p);
  }
  for (const auto& [first, end] : wanted_runs(csv.out)) {
    // Going byte by byte counts a byte once even where blocks overlap. A page enters want only
    // with its first wanted byte, so want.count(page) later means "wanted".
    for (std::int64_t byte = first; byte < end; ++byte) {
      bool inside = !c.domain;
      for (const auto& [b, e] : c.blocks) inside = inside || (byte >= b && byte < e);
      if (inside) ++want[byte / 256];
    }
  }

  std::vector<std::string> args;
  args.push_back(c.per_line > 0 ? "--requests=" + std::to_string(c.per_line) : "--requests");
  args.push_back("--budget=" + std::to_string(c.chars) +
                 (c.lines > 0 ? "," + std::to_string(c.lines) : ""));
  args.push_back("--join=" + std::to_string(c.join));
  if (!c.first.empty()) {
    std::string first = "--first=";
    for (const auto& [f, l] : c.first) {
      if (first.back() != '=') first += ',';
      first += page_text(f, c.SC_S) + "-" + page_text(l, c.SC_S);
    }
    args.push_back(first);
  }
  if (c.domain) {
    std::string map = "# domain\n0x0 +\n";
    for (const auto& [b, e] : c.blocks)
      map += std::to_string(b) + " " + std::to_string(e - b) + " +\n";
    // This block is not in c.blocks, so neither want nor domain_pages knows of it: it must not
    // change the result.
    map += std::to_string(imagesize + 4096) + " 0x100 -\n";
    job.write("domain.map", map);
    args.push_back("--domain=" + (job.path() / "domain.map").string());
  }
  args.push_back(job.path().string());
  const CoverResult r = cover(job, args);

  // The lines: each within the budget, each range one that an entry holds.
  std::vector<std::pair<std::int64_t, std::int64_t>> asked;  // image pages, in the order written
  std::istringstream in(r.out);
  std::int64_t line_count = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_count;
    EXPECT_LE(static_cast<std::int64_t>(line.size()), c.chars) << what << ": " << line;
    EXPECT_FALSE(line.empty() || line.front() == ' ' || line.back() == ' ') << what;
    std::istringstream words(line);
    std::int64_t on_line = 0;
    for (std::string word; words >> word; ++on_line) {
      long long SSC = 0, SP = 0, ESC = 0, EP = 0;
      ASSERT_EQ(std::sscanf(word.c_str(), "%lld:%lld-%lld:%lld", &SSC, &SP, &ESC, &EP), 4) << word;
      asked.emplace_back((SSC - c.SC_S) * 1024 + SP, (ESC - c.SC_S) * 1024 + EP);
    }
    if (c.per_line > 0) {
      EXPECT_LE(on_line, c.per_line) << what;
    }
  }
  if (c.lines > 0) {
    EXPECT_LE(line_count, c.lines) << what;
  }

  // Every wanted page once at most; a range begins and ends on one and joins gaps of at most
  // `join` pages, inside the domain.
  std::set<std::int64_t> seen;
  for (const auto& [first, last] : asked) {
    EXPECT_LE(last - first + 1, 1273) << what;
    EXPECT_TRUE(want.count(first) && want.count(last)) << what << ": " << first << "-" << last;
    std::int64_t gap = 0;
    for (std::int64_t p = first; p <= last; ++p) {
      // seen also takes the unwanted pages a join brings in, so these may not be asked for twice
      // either.
      EXPECT_TRUE(seen.insert(p).second) << what << ": page " << p << " asked twice";
      // Counts unwanted pages in a row and starts again at each wanted one. With join 3, pages
      // 11-13 between 10 and 14 reach 3 and pass; a fourth would fail.
      gap = want.count(p) ? 0 : gap + 1;
      EXPECT_LE(gap, c.join) << what << ": page " << p;
      if (c.domain) {
        EXPECT_TRUE(domain_pages.count(p)) << what << ": page " << p << " outside";
      }
    }
  }
  // The priority: the groups in order, each in image order.
  auto group = [&](std::int64_t page) {
    // The first range that holds the page wins, so overlapping priorities go to the earlier one. A
    // page in none gets the number after the last range and so comes last.
    for (std::size_t f = 0; f < c.first.size(); ++f) {
      if (page >= c.first[f].first && page <= c.first[f].second) return static_cast<int>(f);
    }
    return static_cast<int>(c.first.size());
  };
  for (std::size_t k = 0; k < asked.size(); ++k) {
    const int g = group(asked[k].first);
    // A range may not cross groups: with --first=0:150-0:199, a wanted run 199-202 has to be split
    // after 199.
    EXPECT_EQ(group(asked[k].second), g) << what;
    if (k == 0) continue;
    const int before = group(asked[k - 1].first);
    EXPECT_TRUE(before < g || (before == g && asked[k - 1].second < asked[k].first))
        << what << ": range " << k;
  }
  // What is not asked for is said, in bytes and pages, and only when the lines are spent.
  std::int64_t unasked_pages = 0, unasked_bytes = 0;
  for (const auto& [page, bytes] : want) {
    if (seen.count(page)) continue;
    ++unasked_pages;
    unasked_bytes += bytes;
  }
  if (unasked_pages == 0) {
    EXPECT_EQ(r.err, "") << what;
  } else {
    // Every range's text fits 31 characters: with a budget that wide, only the lines run out.
    if (c.chars >= 31) {
      EXPECT_TRUE(c.lines > 0 && line_count == c.lines) << what << ": " << r.err;
    }
    // rfind from position 0 tests for a prefix; the number of ranges that follows is not checked
    // here.
    EXPECT_EQ(
        r.err.rfind("imgcover: note: request lines: " + std::to_string(unasked_bytes) +
                        " bytes in " + std::to_string(unasked_pages) + " pages remain unasked, in ",
                    0),
        0u)
        << what << ": " << r.err;
  }
  // Asking for every wanted page still gives 1; only having nothing wanted gives 0. With a domain,
  // what is wanted outside it does not count, so the CSV run's status matters only without one.
  EXPECT_EQ(r.status, want.empty() && (c.domain || csv.status == 0) ? 0 : 1) << what << r.err;
}

TEST(CoverRequestBudget, GeneratedJobsKeepEveryRule) {
  // The fixed seed brings a failing case back on the next run. Adding or moving a draw changes the
  // cases after it.
  std::mt19937 rng(11);
  auto pick = [&](std::int64_t low, std::int64_t high) {
    // Both ends are included; high must not be below low.
    return low + static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(high - low + 1));
  };
  int cases = 0;
  for (int j = 0; j < 12; ++j) {
    JobDir job;
    const std::int64_t size = pick(20000, 700000);
    std::string input(static_cast<std::size_t>(size), '\0');
    for (char& ch : input) ch = static_cast<char>(rng());
    const std::int64_t SC_S = pick(0, 3);
    cut_with_dumpgen(job, input,
                     "--pages " + std::to_string(pick(1, 400)) + " --loss 0." +
                         std::to_string(pick(1, 9)) + " --passes " + std::to_string(pick(1, 2)) +
                         " --seed " + std::to_string(j) + " --sc-s " + std::to_string(SC_S));
    // A fatal failure inside the helper does not stop this test by itself.
    if (HasFatalFailure()) return;
    // Rounded up, as the last page may be partly filled: 20000 bytes make 79 pages.
    const std::int64_t pages = (size + 255) / 256;
    for (int k = 0; k < 10; ++k, ++cases) {
      Case c;
      c.SC_S = SC_S;
      // One draw in five is narrow enough to shut out some ranges. The rest start at 31, where
      // check_case also demands that pages are left out only when the lines are spent.
      c.chars = pick(0, 4) == 0 ? pick(7, 12) : pick(31, 160);
      c.lines = pick(0, 2) == 0 ? 0 : pick(1, 6);
      c.per_line = pick(0, 1) == 0 ? 0 : static_cast<std::int32_t>(pick(1, 8));
      c.join = pick(0, 2) == 0 ? 0 : pick(1, 8);
      // Short priority ranges and small domain blocks too, whose ends fall into gaps.
      for (std::int64_t f = pick(0, 6); f > 0; --f) {
        const std::int64_t a = pick(0, pages - 1);
        c.first.emplace_back(a, std::min(pages - 1, a + pick(0, pick(0, 1) == 0 ? 3 : 300)));
      }
      c.domain = pick(0, 1) == 1;
      // A domain gets at least one block, and each block at least one byte, since a stays below
      // size.
      for (std::int64_t b = c.domain ? pick(1, 12) : 0; b > 0; --b) {
        const std::int64_t a = pick(0, size - 1);
        c.blocks.emplace_back(a, std::min(size, a + pick(1, pick(0, 1) == 0 ? 2000 : 200000)));
      }
      check_case(job, c, size);
      if (HasFatalFailure()) return;
    }
  }
  // 12 jobs of 10 cases each, so a loop cut short is noticed.
  EXPECT_EQ(cases, 120);
}

}  // namespace
}  // namespace imgrebuild::testing
