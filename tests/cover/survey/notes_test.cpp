// What the survey says besides its verdict, and what it must survive: notes in every report,
// a second survey after reset(), and more ranges than the stretch table holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cover/report/csv_report.h"
#include "cover/report/json_report.h"
#include "cover/report/text_summary.h"
#include "cover/survey/survey.h"
#include "cover/text/text_out.h"
#include "cover_fixture.h"
#include "job/job_reader.h"

namespace imgrebuild::testing {
namespace {

// A one-page job: packet 0 whole, then `bad` (a line that is no whole packet), then
// `extra` entry lines past numfile.
void write_noted_job(const JobDir& job, const std::string& bad, int extra) {
  job.write("a_0_0_0_0.txt", packet(0xC0, 0) + bad + "\n");
  std::vector<std::string> entries{"a_0_0_0_0.txt"};
  for (int k = 0; k < extra; ++k) entries.push_back("x_0_0_0_0.txt");
  job.write("file_info.txt", job_file(256, 1, 0, entries));
}

// The same, in a directory of the caller's.
void job_write_noted(const std::filesystem::path& dir, const std::string& bad, int extra) {
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  };
  write("a_0_0_0_0.txt", packet(0xC0, 0) + bad + "\n");
  std::vector<std::string> entries{"a_0_0_0_0.txt"};
  for (int k = 0; k < extra; ++k) entries.push_back("x_0_0_0_0.txt");
  write("file_info.txt", job_file(256, 1, 0, entries));
}

TEST(CoverNotes, SkippedLinesAndLinesPastNumfileInEveryReport) {
  // The reason each kind of line is skipped for, as the reports say it.
  const std::map<std::string, std::string> reasons = {
      {"too few values", "too few values"},
      {"not hex", "a value that is no hex number"},
      {"other separator", "values parted by another separator than blanks"},
      {"negative packet number", "a packet number that composes negative"},
  };
  const std::vector<MalformedLine> lines = malformed_lines();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const struct {
      std::string bad;
      int extra;  // entry lines past numfile: none, one or two
      std::string reason;
    } c{lines[k].line.substr(0, lines[k].line.size() - 1), static_cast<int>(k % 3),
        reasons.at(lines[k].why)};
    JobDir job;
    write_noted_job(job, c.bad, c.extra);
    const std::string skipped_text =
        "." + kSep +
        "a_0_0_0_0.txt: 1 line skipped as not whole packets, the first line 2: " + c.reason;
    const std::string past_text = "." + kSep + "file_info.txt: " + std::to_string(c.extra) +
                                  " line" + (c.extra == 1 ? "" : "s") +
                                  " past numfile, the first line 6: no entry reads them";
    std::string err = "imgcover: note: " + skipped_text + "\n";
    if (c.extra > 0) err += "imgcover: note: " + past_text + "\n";
    const CoverResult text = cover(job, {"."});
    const CoverResult json = cover(job, {"--format=json", "."});
    const CoverResult csv = cover(job, {"--format=csv", "."});
    for (const CoverResult* r : {&text, &json, &csv}) {
      EXPECT_EQ(r->status, 1) << c.reason << ": notes leave the verdict alone";
      EXPECT_EQ(r->err, err) << c.reason;
    }
    EXPECT_NE(text.out.find("note: " + skipped_text + "\n"), std::string::npos) << text.out;
    EXPECT_NE(
        json.out.find("{\"entry\": 0, \"kind\": \"lines_skipped\", \"file\": "
                      "\"." +
                      kJsonSep + "a_0_0_0_0.txt\", \"line\": 2, \"count\": 1, \"reason\": \"" +
                      c.reason + "\"}"),
        std::string::npos)
        << json.out;
    EXPECT_NE(
        csv.out.find("lines_skipped,,,,0,\"." + kSep + "a_0_0_0_0.txt\",2,1," + c.reason + "\n"),
        std::string::npos)
        << csv.out;
    const std::string notes = "\"notes\": " + std::to_string(c.extra > 0 ? 2 : 1) + ",";
    EXPECT_NE(json.out.find(notes), std::string::npos) << json.out;
    const bool past_in_text = text.out.find("note: " + past_text + "\n") != std::string::npos;
    const bool past_in_json =
        json.out.find(
            "{\"entry\": -1, \"kind\": \"lines_past_numfile\", \"file\": "
            "\"." +
            kJsonSep + "file_info.txt\", \"line\": 6, \"count\": " + std::to_string(c.extra) +
            "}") != std::string::npos;
    const bool past_in_csv =
        csv.out.find("lines_past_numfile,,,,-1,\"." + kSep + "file_info.txt\",6," +
                     std::to_string(c.extra) + ",\n") != std::string::npos;
    EXPECT_EQ(past_in_text, c.extra > 0) << text.out;
    EXPECT_EQ(past_in_json, c.extra > 0) << json.out;
    EXPECT_EQ(past_in_csv, c.extra > 0) << csv.out;
  }
}

// A dump file that the job names again for its range: its copies count once, and the reports
// say which entries named it; another file of the same bytes in the same job is a pass of its
// own and draws no note.
TEST(CoverNotes, ADumpFileNamedAgainCountsOnceAndIsNoted) {
  JobDir job;
  const std::string dump = packet(0xC0, 0) + packet(0xC0, 1);
  job.write("a_0_0_0_0.txt", dump);
  job.write("b_0_0_0_0.txt", dump);
  job.write("file_info.txt",
            job_file(256, 3, 0, {"a_0_0_0_0.txt", "b_0_0_0_0.txt", "a_0_0_0_0.txt"}));
  const std::string said =
      "." + kSep + "a_0_0_0_0.txt: named by entries 0 and 2, its copies counted once";
  const CoverResult text = cover(job, {"."});
  EXPECT_EQ(text.status, 0) << text.out;
  EXPECT_EQ(text.err, "imgcover: note: " + said + "\n");
  EXPECT_NE(text.out.find("note: " + said + "\n"), std::string::npos) << text.out;
  const CoverResult json = cover(job, {"--format=json", "--vote", "."});
  EXPECT_NE(json.out.find("\"kind\": \"named_again\", \"file\": \"." + kJsonSep +
                          "a_0_0_0_0.txt\", \"line\": 0, \"count\": 1, \"earlier_entry\": 0}"),
            std::string::npos)
      << json.out;
  // Three entries of the stretch, two dump files of the station, each of whose copies counts.
  EXPECT_NE(json.out.find("\"entries\": [0, 1, 2]"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"stations\": [{\"dumps\": 2, \"copies\": 4,"), std::string::npos)
      << json.out;
}

// A dump file whose last line has no line feed: the line counts in a run without --watch, as
// imgrebuild counts it, and every report says so with the file and the line; with the line
// feed, nothing is said.
TEST(CoverNotes, ALastLineWithoutItsLineFeedCountsAndIsNoted) {
  const std::string both = packet(0xC0, 0) + packet(0xC0, 1);
  const std::string reason = "read as it stands, though it may have been cut while it was written";
  for (const bool line_feed : {false, true}) {
    JobDir job;
    job.write("a_0_0_0_0.txt", line_feed ? both : both.substr(0, both.size() - 1));
    job.write("file_info.txt", job_file(256, 1, 0, {"a_0_0_0_0.txt"}));
    const CoverResult text = cover(job, {"."});
    const CoverResult json = cover(job, {"--format=json", "."});
    const CoverResult csv = cover(job, {"--format=csv", "."});
    const std::string note =
        "." + kSep + "a_0_0_0_0.txt: line 2: the last line has no line feed: " + reason;
    for (const CoverResult* r : {&text, &json, &csv}) {
      EXPECT_EQ(r->status, 0) << line_feed;
      EXPECT_EQ(r->err, line_feed ? "" : "imgcover: note: " + note + "\n");
    }
    EXPECT_EQ(text.out.find("note: " + note + "\n") != std::string::npos, !line_feed) << text.out;
    EXPECT_EQ(json.out.find("{\"entry\": 0, \"kind\": \"last_line_cut\", \"file\": \"." + kJsonSep +
                            "a_0_0_0_0.txt\", \"line\": 2, \"count\": 1, \"pending\": false, "
                            "\"reason\": \"" +
                            reason + "\"}") != std::string::npos,
              !line_feed)
        << json.out;
    // The reason holds a comma: quoted, it stays the row's ninth field.
    EXPECT_EQ(csv.out.find("last_line_cut,,,,0,\"." + kSep + "a_0_0_0_0.txt\",2,1,\"" + reason +
                           "\"\n") != std::string::npos,
              !line_feed)
        << csv.out;
  }
}

// One survey, its JSON and CSV; reset() between two readings must give the same bytes twice,
// and a second job read after a first must say what a fresh survey says of it.
TEST(CoverSurvey, ResetForgetsTheLastSurvey) {
  JobDir first;  // the mixed job, and the noted one in a directory of its own in it
  write_mixed_job(first);
  const std::filesystem::path second_dir = first.path() / "second";
  std::filesystem::create_directory(second_dir);
  job_write_noted(second_dir, "C0 00 00", 1);
  struct {
    std::filesystem::path p;
    const std::filesystem::path& path() const { return p; }
  } second{second_dir};
  auto survey_of = [](cover::Survey& survey, JobReader& reader) {
    survey.reset();
    (void)reader.read(survey);
    survey.finish();
  };
  std::ostringstream out;
  cover::TextOut text(out);
  cover::JsonReport json(text);
  cover::CsvReport csv(text);
  JobReader reader_a(first.path()), reader_b(second.path());
  cover::Survey a(reader_a, "");
  a.add_sink(json);
  a.add_sink(csv);
  std::string outputs[3];
  for (std::string& o : outputs) {
    survey_of(a, reader_a);
    text.flush();
    o = out.str();
    out.str("");
  }
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_EQ(outputs[2], outputs[0]);
  EXPECT_NE(outputs[0].find("\"conflicts\": 2"), std::string::npos) << outputs[0];
  // The same survey object over another job, then a fresh one over it.
  cover::Survey b(reader_b, "");
  b.add_sink(json);
  b.add_sink(csv);
  survey_of(b, reader_b);
  text.flush();
  const std::string fresh = out.str();
  out.str("");
  cover::Survey c(reader_a, "");
  c.add_sink(json);
  c.add_sink(csv);
  survey_of(c, reader_a);
  c.reset();
  JobReader reader_c(second.path());
  (void)reader_c.read(c);
  c.finish();
  text.flush();
  const std::string after = out.str();
  EXPECT_EQ(after.substr(after.size() - fresh.size()), fresh);
}

// One range more than the stretch table holds: the entry is not filed under a stretch, yet its
// packets are placed and its bytes counted, so the verdict stands; said in the reports, with no
// message on standard error (which would come with status 2).
TEST(CoverSurvey, StretchTableOverflowKeepsTheVerdict) {
#ifdef _WIN32
  GTEST_SKIP() << "65,537 dump files take many minutes to make and read under Wine; the table is "
                  "the same on every system";
#endif
  constexpr int kRanges = cover::kMaxStretches + 1;
  JobDir job;
  std::vector<std::string> names;
  names.reserve(kRanges);
  for (int k = 0; k < kRanges; ++k) {
    const std::string page = std::to_string(k / 1024) + "_" + std::to_string(k % 1024);
    names.push_back("e_" + page + "_" + page + ".txt");
    job.write(names.back(), k + 1 == kRanges ? packet(0xC0, 0) + packet(0xC0, 1) : "");
  }
  job.write("file_info.txt", job_file(std::int64_t{kRanges} * 256, kRanges, 0, names));
  const CoverResult json = cover(job, {"--format=json"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err, "");
  EXPECT_NE(json.out.find("\"entries_left_out\": 1}"), std::string::npos);
  // The left-out entry's page is received: its 256 bytes, all the image holds.
  EXPECT_NE(json.out.find("\"bytes\": {\"received\": 256, \"lacked\": " +
                          std::to_string((kRanges - 1) * 256LL) + ", \"not_covered\": 0, "),
            std::string::npos);
  const CoverResult text = cover(job);
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "");
  EXPECT_NE(text.out.find("1 entries of ranges past the table of 65536 stretches"),
            std::string::npos);
}

}  // namespace
}  // namespace imgrebuild::testing
