// imgcover's reports: the text summary, JSON, CSV and the request lines, byte for byte.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cover/report/text_summary.h"
#include "cover/survey/packet_ranges.h"
#include "cover_fixture.h"

namespace imgrebuild::testing {
namespace {

TEST(CoverReport, MixedJobInEveryFormat) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{},
       "imagesize 3000, numfile 5, SC_S 0\n"
       "entries  range          dumps                   received  lacked\n"
       "0-1      0:0-0:3        2 dump files                 4/7  6\n"
       "    conflicts: 0-1\n"
       "2        0:4-0:5        c_0_4_0_5.txt                0/4  0-3\n"
       "    problem: c_0_4_0_5.txt: cannot be read: No such file or directory\n"
       "4        0:8-0:8        d_0_8_0_8.txt                2/2  none\n"
       "problem: bad_0_9.txt: range refused: a range number is missing (PREFIX_SSC_SP_ESC_EP)\n"
       "bytes: 909 received (30.30 %), 559 lacked, 1206 not covered, 326 in conflict\n"
       "pages: 2 received, 4 lacked, 4 not covered, 2 in conflict, of 12\n"
       "not covered: pages 0:6-0:7 0:9-0:11\n"
       "total: 3 stretches, 13 packets, 6 received, 5 lacked\n"
       "       2 in conflict, 2 problems, 1 entry refused\n"
       "forecast: 11 more passes for 95 %, 14 for 99 % (the first passes brought 36.4 % of their "
       "packets)\n"
       "not finished\n"},
      {{"--format=json"},
       R"json({
  "format_version": 3,
  "imagesize": 3000,
  "numfile": 5,
  "SC_S": 0,
  "stretches": [
    {"entries": [0, 1], "SSC": 0, "SP": 0, "ESC": 0, "EP": 3, "mcomsize": 7, "base": 0, "limit": 1024, "dumps": ["a_0_0_0_3.txt", "b_0_0_0_3.txt"], "judged": 7, "received": 4, "lacked": [[6, 6]], "conflicts": [[0, 1]], "settled": [], "supplied_by": [], "problems": []},
    {"entries": [2], "SSC": 0, "SP": 4, "ESC": 0, "EP": 5, "mcomsize": 4, "base": 1024, "limit": 1536, "dumps": ["c_0_4_0_5.txt"], "judged": 4, "received": 0, "lacked": [[0, 3]], "conflicts": [], "settled": [], "supplied_by": [], "problems": [{"entry": 2, "kind": "unreadable", "file": "c_0_4_0_5.txt", "reason": "cannot be read: No such file or directory"}]},
    {"entries": [4], "SSC": 0, "SP": 8, "ESC": 0, "EP": 8, "mcomsize": 2, "base": 2048, "limit": 2304, "dumps": ["d_0_8_0_8.txt"], "judged": 2, "received": 2, "lacked": [], "conflicts": [], "settled": [], "supplied_by": [], "problems": []}
  ],
  "problems": [
    {"entry": 3, "kind": "range_refused", "file": "bad_0_9.txt", "reason": "range refused: a range number is missing (PREFIX_SSC_SP_ESC_EP)"}
  ],
  "notes": [],
  "bytes": {"received": 909, "lacked": 559, "not_covered": 1206, "conflict": 326, "settled": 0, "past_image": 0},
  "pages": {"received": 2, "lacked": 4, "not_covered": 4, "conflict": 2, "settled": 0},
  "forecast": {"first_pass_sent": 11, "first_pass_received": 4, "lacked": 5, "passes_95": 11, "passes_99": 14},
  "finished": false,
  "total": {"stretches": 3, "packets": 13, "received": 6, "lacked": 5, "conflicts": 2, "problems": 2, "refused": 1, "notes": 0, "entries_left_out": 0}
}
)json"},
      // Runs of bytes of one state: packets 0 and 1 in conflict, packet 6 of the first stretch
      // lacked up to its limit, 1024, and the missing dump's stretch after it, to 1536.
      {{"--format=csv"},
       "kind,offset,size,pages,entry,file,line,count,reason\n"
       "conflict,0,326,0:0-0:1,,,,,\n"
       "received,326,652,0:1-0:3,,,,,\n"
       "lacked,978,559,0:3-0:6,,,,,\n"
       "not_covered,1537,511,0:6-0:7,,,,,\n"
       "received,2048,257,0:8-0:9,,,,,\n"
       "not_covered,2305,695,0:9-0:11,,,,,\n"},
      // The pages of the conflicts, of the lacked bytes joined with the uncovered ones after
      // them, and of the uncovered end of the image.
      {{"--requests"}, "0:0-0:1 0:3-0:7 0:9-0:11\n"},
      {{"--requests", "--packet-lists"}, "0:0-0:3 0-1,6\n0:4-0:5 0-3\n0:6-0:7 0:9-0:11\n"},
      {{"--requests", "--no-conflicts"}, "0:3-0:7 0:9-0:11\n"},
  };
  for (const auto& c : cases) {
    JobDir job;
    write_mixed_job(job);
    const CoverResult r = cover(job, c.args);
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, kMixedJobErr) << what;
    EXPECT_EQ(r.status, 2) << what;
  }
}

// Stretches that overlap: the bytes an earlier entry placed first are named by that entry, in
// the summary and in the JSON, once however many of its packets lie there.
//   0 a_0_0_0_3.txt  packets 3, 4, 5: bytes 489 to 1023 (the entry's limit)
//   1 e_0_2_0_5.txt  packet 4: bytes 1164 to 1326; its bytes 512 to 1023 are entry 0's
//   2 f_0_1_0_5.txt  no packet: its bytes from 489 on are entry 0's and entry 1's
TEST(CoverReport, OverlappingStretchesNameTheEntriesThatPlacedTheirBytesFirst) {
  JobDir job;
  job.write("a_0_0_0_3.txt", packet(0xC0, 3) + packet(0xC0, 4) + packet(0xC0, 5));
  job.write("e_0_2_0_5.txt", packet(0xC0, 4));
  job.write("f_0_1_0_5.txt", "");
  job.write("file_info.txt",
            job_file(1536, 3, 0, {"a_0_0_0_3.txt", "e_0_2_0_5.txt", "f_0_1_0_5.txt"}));
  const CoverResult text = cover(job);
  EXPECT_EQ(text.out,
            "imagesize 1536, numfile 3, SC_S 0\n"
            "entries  range          dumps                   received  lacked\n"
            "0        0:0-0:3        a_0_0_0_3.txt                3/7  0-2,6\n"
            "1        0:2-0:5        e_0_2_0_5.txt                3/7  2-3,5-6\n"
            "    bytes also from entry 0\n"
            "2        0:1-0:5        f_0_1_0_5.txt                2/8  0-1,4-7\n"
            "    bytes also from entries 0-1\n"
            "bytes: 652 received (42.45 %), 884 lacked, 0 not covered, 0 in conflict\n"
            "       1 past the image (not judged)\n"
            "pages: 1 received, 5 lacked, 0 not covered, 0 in conflict, of 6\n"
            "total: 3 stretches, 22 packets, 8 received, 14 lacked\n"
            "forecast: 23 more passes for 95 %, 29 for 99 % (the first passes brought 22.2 % of "
            "their packets)\n"
            "not finished\n");
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.status, 1);
  const std::string json = cover(job, {"--format=json"}).out;
  for (const char* supplied :
       {R"("dumps": ["a_0_0_0_3.txt"], "judged": 7, "received": 3, )"
        R"("lacked": [[0, 2], [6, 6]], "conflicts": [], "settled": [], "supplied_by": [], )",
        R"("dumps": ["e_0_2_0_5.txt"], "judged": 7, "received": 3, )"
        R"("lacked": [[2, 3], [5, 6]], "conflicts": [], "settled": [], "supplied_by": [0], )",
        R"("dumps": ["f_0_1_0_5.txt"], "judged": 8, "received": 2, )"
        R"("lacked": [[0, 1], [4, 7]], "conflicts": [], "settled": [], "supplied_by": [0, 1], )"}) {
    EXPECT_NE(json.find(supplied), std::string::npos) << supplied << "\nin\n" << json;
  }
}

TEST(CoverReport, ListsWrapWithinTheirLinesAndAreCutWithACount) {
  using cover::PacketRange;
  std::vector<PacketRange> ranges = {{1, 1}, {3, 3}, {5, 17}};
  for (int k = 19; ranges.size() < 150; k += 2) ranges.push_back({k, k});
  const struct {
    int column;
    std::size_t count;
    std::string expected;
  } cases[] = {
      {58, 0, "none\n"},
      {58, 3, "1,3,5-17\n"},
      {58, 7, "1,3,5-17,19,21,23,25\n"},  // to column 78
      {58, 8, "1,3,5-17,19,21,23,25,\n    27\n"},
      {79, 2, "\n    1,3\n"},  // no room left on the row's line
      {58, 150,
       "1,3,5-17,19,21,23,25,\n"
       "    27,29,31,33,35,37,39,41,43,45,47,49,51,53,55,57,59,61,63,65,67,69,71,73,75,\n"
       "    77,79,81,83,85,87,89,91,93,95,97,99,101,103,105,107,109,111,113,115,117,119,\n"
       "    121,123,125,127,129,131,133,135,137,139,141,143,145,147,149,151 (+80 more)\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream text;
    {
      cover::TextOut out(text);
      cover::put_wrapped_ranges(out, c.column, {ranges.data(), static_cast<std::int32_t>(c.count)});
    }
    EXPECT_EQ(text.str(), c.expected) << c.count;
    std::istringstream lines(text.str());
    std::string line;
    for (int n = 0; std::getline(lines, line); ++n) {
      EXPECT_LE((n == 0 ? c.column : 0) + static_cast<int>(line.size()), 80) << line;
    }
  }
}

TEST(CoverReport, RequestLinesHoldAtMostNRangesEach) {
  // One stretch of 1273 pages (2000 packets) with every even packet: 1000 lacked ranges.
  JobDir job;
  std::string dump;
  for (unsigned k = 0; k < 2000; k += 2) dump += packet(0xC0, k);
  job.write("s_1_0_2_248.txt", dump);
  job.write("file_info.txt", job_file(1273 * 256, 1, 1, {"s_1_0_2_248.txt"}));
  for (const int n : {1, 7, 32, 1000000}) {
    const CoverResult r =
        cover(job, {n == 32 ? std::string("--requests") : "--requests=" + std::to_string(n),
                    "--packet-lists"});
    EXPECT_EQ(r.status, 1);
    std::istringstream lines(r.out);
    std::string line, all;
    int count = 0;
    while (std::getline(lines, line)) {
      ++count;
      ASSERT_EQ(line.rfind("1:0-2:248 ", 0), 0u) << line;
      const std::string list = line.substr(10);
      EXPECT_LE(std::count(list.begin(), list.end(), ',') + 1, n) << line;
      all += (all.empty() ? "" : ",") + list;
    }
    EXPECT_EQ(count, (1000 + n - 1) / n) << n;
    std::string expected;
    for (int k = 1; k < 2000; k += 2) expected += (k > 1 ? "," : "") + std::to_string(k);
    EXPECT_EQ(all, expected) << n;
  }
}

TEST(CoverReport, RequestRangesAreCutToWhatOneEntryHolds) {
  // Two stretches of 1273 pages side by side, SC_S 1, their dumps empty: 2546 pages wanted,
  // joined, then cut into two ranges of 1273 pages; the image ends 10 bytes into page 2545.
  JobDir job;
  job.write("a_1_0_2_248.txt", "");
  job.write("b_2_249_3_497.txt", "");
  job.write("file_info.txt",
            job_file(2545 * 256 + 10, 2, 1, {"a_1_0_2_248.txt", "b_2_249_3_497.txt"}));
  EXPECT_EQ(cover(job, {"--requests"}).out, "1:0-2:248 2:249-3:497\n");
  EXPECT_EQ(cover(job, {"--requests=1"}).out, "1:0-2:248\n2:249-3:497\n");
  // Nothing of the image left to cover: no line at all; but an image of no byte is never
  // finished.
  job.write("file_info.txt", job_file(0, 2, 1, {"a_1_0_2_248.txt", "b_2_249_3_497.txt"}));
  const CoverResult none = cover(job, {"--requests"});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.status, 1);
}

TEST(CoverReport, NamesShownWithoutTheirControlCharactersAndInJsonWithItsEscapes) {
  // A name with a quote, a backslash, a tab, an escape sequence and a directory part, refused for
  // its range; and a dump file missing whose name clears the screen.
  JobDir job;
  const std::string name = "d/q\"\\\t\x1b[31m_0_0";
  const std::string missing = "\x1b[2J_0_0_0_0.txt";
  job.write("file_info.txt", job_file(300, 2, 0, {name, missing}));
  std::filesystem::create_directory(job.path() / "sub");
  const CoverResult text = cover(job, {"sub/.."});
  const std::string shown = "d/q\"\\\\x09\\x1B[31m_0_0";
  EXPECT_NE(text.out.find("\nproblem: sub/.." + kSep + shown + ": range refused"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\\x1B[2J_0_0_0_0.txt"), std::string::npos) << text.out;
  EXPECT_NE(text.err.find("imgcover: sub/.." + kSep + shown + ": range refused"), std::string::npos)
      << text.err;
  EXPECT_NE(text.err.find("imgcover: sub/.." + kSep + "\\x1B[2J_0_0_0_0.txt: cannot be read"),
            std::string::npos)
      << text.err;
  for (const std::string& out : {text.out, text.err}) {
    EXPECT_EQ(out.find_first_of("\t\x1b"), std::string::npos) << out;
  }
  const CoverResult json = cover(job, {"--format=json", "sub/.."});
  // Joined to the job directory with the system's separator, '\' (escaped) on Windows.
#ifdef _WIN32
  const std::string separator = R"(\\)";
#else
  const std::string separator = "/";
#endif
  EXPECT_NE(json.out.find(R"("file": "sub/..)" + separator + R"(d/q\"\\\u0009\u001b[31m_0_0")"),
            std::string::npos)
      << json.out;
}

TEST(CoverReport, CsvCellOfANameIsNoFormula) {
  // A dump file whose name a spreadsheet would take for a formula, with a line skipped: its note's
  // file cell begins with an apostrophe.
  JobDir job;
  const std::string name = "=1+2_0_0_0_0.txt";
  job.write(name, "C0 00\n" + packet(0xC0, 0));
  job.write("file_info.txt", job_file(256, 1, 0, {name}));
  const CoverResult csv = cover(job, {"--format=csv"});
  EXPECT_NE(csv.out.find("\nlines_skipped,,,,0,\"'=1+2_0_0_0_0.txt\",1,1,too few values\n"),
            std::string::npos)
      << csv.out;
}

TEST(CoverReport, FinishedOnlyWhenEveryImageByteIsReceived) {
  // The one page of the image, both its packets: finished; the byte past the image (the limit
  // that packet 1 reaches) is shown apart.
  JobDir job;
  job.write("d_0_0_0_0.txt", packet(0xC0, 1) + packet(0xC0, 0));
  job.write("file_info.txt", job_file(256, 1, 0, {"d_0_0_0_0.txt"}));
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{},
       "imagesize 256, numfile 1, SC_S 0\n"
       "entries  range          dumps                   received  lacked\n"
       "0        0:0-0:0        d_0_0_0_0.txt                2/2  none\n"
       "bytes: 256 received (100.00 %), 0 lacked, 0 not covered, 0 in conflict\n"
       "       1 past the image (not judged)\n"
       "pages: 1 received, 0 lacked, 0 not covered, 0 in conflict, of 1\n"
       "total: 1 stretch, 2 packets, 2 received, 0 lacked\n"
       "finished\n"},
      {{"--requests"}, ""},
      {{"--format=csv"},
       "kind,offset,size,pages,entry,file,line,count,reason\nreceived,0,256,0:0-0:0,,,,,\n"},
  };
  for (const auto& c : cases) {
    const CoverResult r = cover(job, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // The same dump as the image's second page: nothing lacked in the stretch, yet the first page
  // is covered by no entry, and the image is not finished.
  job.write("d_0_1_0_1.txt", packet(0xC0, 1) + packet(0xC0, 0));
  job.write("file_info.txt", job_file(512, 1, 0, {"d_0_1_0_1.txt"}));
  const CoverResult hole = cover(job);
  EXPECT_NE(
      hole.out.find("bytes: 256 received (50.00 %), 0 lacked, 256 not covered, 0 in conflict\n"
                    "       1 past the image (not judged)\n"
                    "pages: 1 received, 0 lacked, 1 not covered, 0 in conflict, of 2\n"),
      std::string::npos)
      << hole.out;
  EXPECT_EQ(hole.status, 1);
  EXPECT_EQ(cover(job, {"--requests"}).out, "0:0-0:0\n");
}

TEST(CoverReport, SummarySaysWherePagesAreNotCovered) {
  // Pages from sector SC_S on, joined across a sector's end; as many ranges as 80 columns hold;
  // written as request lines write them, below a sector 0 too.
  std::vector<std::string> every_third;
  for (int page = 0; page < 30; page += 3) {
    every_third.push_back("e_5_" + std::to_string(page) + "_5_" + std::to_string(page) + ".txt");
  }
  const struct {
    std::int64_t imagesize;
    std::vector<std::string> entries;
    std::int64_t SC_S;
    std::string line;
  } cases[] = {
      {1030 * 256,
       {"e_5_0_5_1019.txt", "e_6_2_6_2.txt"},
       5,
       "not covered: pages 5:1020-6:1 6:3-6:5\n"},
      {30 * 256, every_third, 5,
       "not covered: pages 5:1-5:2 5:4-5:5 5:7-5:8 5:10-5:11 5:13-5:14 (+5 more)\n"},
      {300 * 256, {"e_-1_0_-1_9.txt"}, -1, "not covered: pages -1:10--1:299\n"},
  };
  for (const auto& c : cases) {
    JobDir job;
    for (const std::string& name : c.entries) job.write(name, "");
    job.write("file_info.txt", job_file(c.imagesize, static_cast<std::int64_t>(c.entries.size()),
                                        c.SC_S, c.entries));
    const std::string out = cover(job).out;
    const std::size_t at = out.find("not covered: pages");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at, out.find('\n', at) + 1 - at), c.line);
  }
}

}  // namespace
}  // namespace imgrebuild::testing
