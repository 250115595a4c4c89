// imgcover's account of the image against imgrebuild's output.bin of the same job, over random
// jobs made by dumpgen and grown as operators grow them: re-dumps of random ranges (smaller,
// larger, overlapping), passes in any order, stretches left out, entry lines past numfile and
// copies that disagree. (a) every byte called received holds in output.bin the source's value,
// every byte called lacked or not covered is 0xFF there; (b) the verdict, the request lines, the
// CSV, the mapfile and the JSON's counts agree; (c) where each stretch's passes stand together
// and no ranges overlap, the lacked packets are the PN= lines of each run's last report.
#include <gtest/gtest.h>
#include <stb_image.h>  // the decoder: stb_image.cpp

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cover/files/coverage_map.h"
#include "cover_fixture.h"
#include "dumpgen_fixture.h"

namespace imgrebuild::testing {
namespace {

struct Run {
  std::string kind;
  long long offset, size;
};

std::vector<Run> csv_runs(const std::string& csv) {
  std::vector<Run> runs;
  std::istringstream rows(csv);
  std::string row;
  std::getline(rows, row);
  while (std::getline(rows, row)) {
    char kind[32];
    long long offset, size;
    if (std::sscanf(row.c_str(), "%31[a-z_],%lld,%lld,", kind, &offset, &size) == 3) {
      runs.push_back({kind, offset, size});
    }
  }
  return runs;
}

std::vector<Run> mapfile_runs(const std::string& map) {
  std::vector<Run> runs;
  std::istringstream lines(map);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned long long pos, size;
    char status;
    if (line[0] != '#' &&
        std::sscanf(line.c_str(), "0x%llX 0x%llX %c", &pos, &size, &status) == 3) {
      runs.push_back(
          {std::string(1, status), static_cast<long long>(pos), static_cast<long long>(size)});
    }
  }
  return runs;
}

long long json_number(const std::string& json, const std::string& key, std::size_t from = 0) {
  const std::size_t at = json.find("\"" + key + "\": ", from);
  return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + key.size() + 4);
}

// (a) and (b) on the job in `job`, cut from `input` with SC_S `SC_S`.
void expect_one_account(const JobDir& job, const std::string& input, int SC_S,
                        const std::string& what) {
  const RunResult rebuilt = job.run();
  ASSERT_EQ(rebuilt.status, 0) << what << ": imgrebuild does not complete";
  const long long imagesize = static_cast<long long>(input.size());
  // Every disagreement kept a conflict: output.bin holds the last copy, which the copies may
  // settle otherwise.
  const CoverResult csv =
      cover(job, {"--keep-conflicts", "--format=csv", "--mapfile=map.txt", "--png=map.png"});
  const CoverResult json = cover(job, {"--keep-conflicts", "--format=json"});
  const CoverResult asks = cover(job, {"--keep-conflicts", "--requests=5"});
  for (const CoverResult* r : {&csv, &json, &asks}) EXPECT_LE(r->status, 1) << what << r->err;

  // (a) The bytes against output.bin.
  const std::vector<Run> runs = csv_runs(csv.out);
  long long at = 0;
  std::set<long long> wanted_pages;
  for (const Run& run : runs) {
    EXPECT_EQ(run.offset, at) << what;
    at = run.offset + run.size;
    for (long long p = run.offset; p < run.offset + run.size; ++p) {
      const auto out = static_cast<unsigned char>(rebuilt.output[p]);
      if (run.kind == "received") {
        ASSERT_EQ(out, static_cast<unsigned char>(input[p])) << what << ": byte " << p;
      } else if (run.kind == "lacked" || run.kind == "not_covered") {
        ASSERT_EQ(out, 0xFF) << what << ": byte " << p << " " << run.kind;
      }
      if (run.kind != "received") wanted_pages.insert(p / 256);
    }
  }
  EXPECT_EQ(at, imagesize) << what << ": the CSV's runs do not make up the image";

  // (b) The mapfile's blocks are the CSV's runs; the verdict, JSON and requests agree.
  const std::vector<Run> blocks = mapfile_runs(read_file(job.path() / "map.txt"));
  ASSERT_EQ(blocks.size(), runs.size()) << what;
  long long counts[3] = {};  // received, lacked + conflict, not covered
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const char expected = runs[k].kind == "received"      ? '+'
                          : runs[k].kind == "not_covered" ? '?'
                                                          : '-';
    EXPECT_EQ(blocks[k].kind, std::string(1, expected)) << what << " block " << k;
    EXPECT_EQ(blocks[k].offset, runs[k].offset) << what;
    EXPECT_EQ(blocks[k].size, runs[k].size) << what;
    counts[expected == '+' ? 0 : expected == '-' ? 1 : 2] += runs[k].size;
  }
  const bool finished = wanted_pages.empty();
  EXPECT_EQ(csv.status, finished ? 0 : 1) << what;
  EXPECT_EQ(json.status, csv.status) << what;
  EXPECT_EQ(asks.status, csv.status) << what;
  EXPECT_NE(json.out.find(finished ? "\"finished\": true" : "\"finished\": false"),
            std::string::npos)
      << what;
  const std::size_t bytes = json.out.find("\"bytes\": ");
  EXPECT_EQ(json_number(json.out, "received", bytes), counts[0]) << what;
  EXPECT_EQ(json_number(json.out, "lacked", bytes) + json_number(json.out, "conflict", bytes),
            counts[1])
      << what;
  EXPECT_EQ(json_number(json.out, "not_covered", bytes), counts[2]) << what;
  // The request ranges hold exactly the pages with a wanted byte, each one entry long at most.
  std::set<long long> asked;
  std::istringstream lines(asks.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream ranges(line);
    int n = 0;
    for (std::string r; ranges >> r; ++n) {
      long long SSC, SP, ESC, EP;
      ASSERT_EQ(std::sscanf(r.c_str(), "%lld:%lld-%lld:%lld", &SSC, &SP, &ESC, &EP), 4) << r;
      const long long first = (SSC - SC_S) * 1024 + SP, last = (ESC - SC_S) * 1024 + EP;
      EXPECT_LE(last - first + 1, 1273) << what << ": " << r;
      for (long long page = first; page <= last; ++page) EXPECT_TRUE(asked.insert(page).second);
    }
    EXPECT_LE(n, 5) << what << ": " << line;
  }
  EXPECT_EQ(asked, wanted_pages) << what;

  // The map's cells by colour (each colour's pixels, less its legend square, over a cell's).
  int width = 0, height = 0, channels = 0;
  const std::unique_ptr<unsigned char, void (*)(void*)> pixels(
      stbi_load((job.path() / "map.png").string().c_str(), &width, &height, &channels, 3),
      stbi_image_free);
  ASSERT_NE(pixels, nullptr) << what;
  constexpr int kColours = cover::kCells + 1;  // by Cell, then black for bytes not covered
  long long colour_pixels[kColours] = {};
  for (long long k = 0; k < static_cast<long long>(width) * height; ++k) {
    const unsigned char* p = pixels.get() + 3 * k;
    for (int c = 0; c < kColours; ++c) {
      const cover::Rgb rgb = c < cover::kCells ? cover::kCellColours[c] : cover::kUncoveredColour;
      if (p[0] == rgb.r && p[1] == rgb.g && p[2] == rgb.b) ++colour_pixels[c];
    }
  }
  long long stretch_cells = 0, uncovered_cells = 0;
  for (std::size_t at_key = json.out.find("\"mcomsize\": "); at_key != std::string::npos;
       at_key = json.out.find("\"mcomsize\": ", at_key + 1)) {
    stretch_cells += json_number(json.out, "mcomsize", at_key);
  }
  for (const Run& run : runs) {
    if (run.kind == "not_covered") uncovered_cells += (run.size + 162) / 163;
  }
  long long all_pixels = 0;
  for (long long& n : colour_pixels) all_pixels += n -= cover::kSwatch * cover::kSwatch;
  const long long all_cells = stretch_cells + uncovered_cells;
  ASSERT_GT(all_cells, 0) << what;
  const long long cell_pixels = all_pixels / all_cells;
  ASSERT_EQ(all_pixels, cell_pixels * all_cells) << what << ": the cells' pixels";
  long long cells[kColours];
  for (int c = 0; c < kColours; ++c) {
    ASSERT_EQ(colour_pixels[c] % cell_pixels, 0) << what << " colour " << c;
    cells[c] = colour_pixels[c] / cell_pixels;
  }
  const std::size_t total = json.out.find("\"total\": ");
  const long long judged = json_number(json.out, "packets", total);
  const long long lacked = json_number(json.out, "lacked", total);
  const long long conflicts = json_number(json.out, "conflicts", total);
  using cover::Cell;
  const auto of = [&](Cell c) { return cells[static_cast<int>(c)]; };
  EXPECT_EQ(of(Cell::kConflict), conflicts) << what;
  EXPECT_EQ(of(Cell::kFirstPass) + of(Cell::kLaterPass) + of(Cell::kOtherEntry) +
                of(Cell::kLacked) + of(Cell::kConflict),
            judged)
      << what;
  EXPECT_LE(of(Cell::kLacked), lacked) << what;  // a packet lacked and in conflict: conflict
  EXPECT_LE(lacked, of(Cell::kLacked) + of(Cell::kConflict)) << what;
  EXPECT_EQ(of(Cell::kPastImage), stretch_cells - judged) << what;
  EXPECT_EQ(cells[cover::kCells], uncovered_cells) << what;
  EXPECT_EQ(finished, of(Cell::kLacked) + of(Cell::kConflict) + uncovered_cells == 0) << what;
}

// (c) The packets by stretch against imgrebuild's transcript, where that is as before.
void expect_same_lacked(const JobDir& job, long long imagesize, int SC_S, const std::string& what) {
  const RunResult rebuilt = job.run();
  ASSERT_EQ(rebuilt.status, 0) << what << ": imgrebuild does not complete";
  const CoverResult lists = cover(job, {"--requests", "--packet-lists", "--no-conflicts"});
  // A packet with an image byte in its own pages is judged; imgrebuild reports the others too.
  auto judged = [&](int SSC, int SP, int /*ESC*/, int /*EP*/, int PN) {
    const long long base = ((SSC - static_cast<long long>(SC_S)) * 1024 + SP) * 256;
    return base + 163LL * PN < imagesize;
  };
  EXPECT_EQ(packets_by_range(lists.out), last_reports(rebuilt.transcript, judged)) << what;
}

std::string random_input(std::mt19937& rng, std::size_t size) {
  std::string input(size, '\0');
  for (char& c : input) c = static_cast<char>(rng());
  return input;
}

TEST(CoverProperty, RoundTripsThroughDumpgen) {
  const struct {
    const char* options;
    int SC_S;
  } option_sets[] = {
      {"--loss 0.03 --passes 2 --seed 1", 0},
      {"--loss 0.2 --passes 3 --repass 0,2,4 --seed 5 --sc-s 2 --pages 300", 2},
      {"--loss 0.5 --passes 4 --seed 9 --pages 7 --crlf", 0},
      {"--loss 0.9 --passes 1 --seed 2 --pages 1273", 0},
      {"--loss 0.1 --passes 5 --repass 1 --seed 77 --pages 64 --prefix x", 0},
      {"--loss 0 --pages 100", 0},
  };
  std::mt19937 rng(3);
  for (const auto& set : option_sets) {
    JobDir job;
    const std::string input = random_input(rng, 400000 + rng() % 100000);
    cut_with_dumpgen(job, input, set.options);
    if (HasFatalFailure()) return;
    expect_same_lacked(job, static_cast<long long>(input.size()), set.SC_S, set.options);
    expect_one_account(job, input, set.SC_S, set.options);
  }
}

std::vector<std::string> entry_lines(const JobDir& job, std::string& header) {
  std::istringstream in(read_file(job.path() / "file_info.txt"));
  std::vector<std::string> lines;
  header.clear();
  std::string line;
  for (int n = 0; std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (n == 0 || n == 1 || n == 3) header += line + "\n";
    if (n >= 4 && !line.empty()) lines.push_back(line);
  }
  return lines;
}

void write_entries(const JobDir& job, const std::string& header,
                   const std::vector<std::string>& entries, std::size_t numfile) {
  std::istringstream h(header);
  std::string title, imagesize, SC_S;
  std::getline(h, title);
  std::getline(h, imagesize);
  std::getline(h, SC_S);
  std::string s =
      title + "\n" + imagesize + "\nnumfile " + std::to_string(numfile) + "\n" + SC_S + "\n";
  for (const std::string& e : entries) s += e + "\n";
  job.write("file_info.txt", s);
}

TEST(CoverProperty, GrownJobsKeepOneAccount) {
  std::mt19937 rng(11);
  for (int round = 0; round < 8; ++round) {
    JobDir job;
    const int pages = 20 + static_cast<int>(rng() % 200);
    const int SC_S = static_cast<int>(rng() % 3);
    const std::string input = random_input(rng, 100000 + rng() % 150000);
    const std::string what = "round " + std::to_string(round);
    cut_with_dumpgen(job, input,
                     "--loss 0.1 --passes 2 --seed " + std::to_string(round + 1) + " --sc-s " +
                         std::to_string(SC_S) + " --pages " + std::to_string(pages));
    if (HasFatalFailure()) return;
    // Re-dumps of random ranges: smaller, larger than a stretch, overlapping stretches.
    const long long total_pages = (static_cast<long long>(input.size()) + 255) / 256;
    for (int k = 0; k < 3; ++k) {
      const long long first = rng() % total_pages;
      const long long last = std::min(total_pages - 1, first + static_cast<long long>(rng() % 400));
      const std::string range =
          std::to_string(SC_S + first / 1024) + ":" + std::to_string(first % 1024) + "-" +
          std::to_string(SC_S + last / 1024) + ":" + std::to_string(last % 1024);
      const ProcessResult r =
          run_program(DUMPGEN,
                      {"--redump=" + range, "--loss=0.3", "--seed=" + std::to_string(k + 7),
                       (job.path() / "input.bin").string(), job.path().string()},
                      job.path(), Input::kEmpty);
      ASSERT_EQ(r.exit_status, 0) << range << ": " << r.err;
      if (HasFatalFailure()) return;
    }
    std::string header;
    std::vector<std::string> entries = entry_lines(job, header);
    // A copy of a dump file that disagrees in one byte of a payload.
    const std::string& victim = entries[rng() % entries.size()];
    std::string copy = read_file(job.path() / victim);
    const std::size_t line_end = copy.find('\n');
    if (line_end != std::string::npos && line_end > 40) {
      copy[30] = copy[30] == '0' ? '1' : '0';  // a payload value's digit
      job.write("copy_" + victim.substr(victim.find('_') + 1), copy);
      entries.push_back("copy_" + victim.substr(victim.find('_') + 1));
    }
    std::shuffle(entries.begin(), entries.end(), rng);   // passes in any order
    if (round % 2 == 1) entries.erase(entries.begin());  // a stretch (or one pass) left out
    std::size_t numfile = entries.size();
    if (round % 3 == 0) numfile -= 1;  // an entry line past numfile
    write_entries(job, header, entries, numfile);
    expect_one_account(job, input, SC_S, what);
  }
}

TEST(CoverProperty, TheLoopCloses) {
  // A job cut with loss; imgcover's request lines; dumpgen's dumps of exactly those ranges
  // added to the job: finished, and output.bin holds the source image.
  std::mt19937 rng(5);
  for (const char* options : {"--loss 0.05 --passes 1 --seed 4 --pages 1273",
                              "--loss 0.3 --passes 2 --seed 8 --pages 50 --sc-s 3"}) {
    JobDir job;
    const std::string input = random_input(rng, 700000 + rng() % 10000);
    cut_with_dumpgen(job, input, options);
    if (HasFatalFailure()) return;
    const CoverResult asks = cover(job, {"--requests=7"});
    ASSERT_EQ(asks.status, 1) << options;
    std::istringstream lines(asks.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      // The line as it stands, one argument.
      const ProcessResult r = run_program(
          DUMPGEN, {"--redump=" + line, (job.path() / "input.bin").string(), job.path().string()},
          job.path(), Input::kEmpty);
      ASSERT_EQ(r.exit_status, 0) << line << ": " << r.err;
    }
    EXPECT_GT(count, 1) << options;
    const CoverResult done = cover(job, {"--mapfile=map.txt"});
    EXPECT_EQ(done.status, 0) << options << "\n" << done.out << done.err;
    EXPECT_NE(done.out.find("\nfinished\n"), std::string::npos) << done.out;
    EXPECT_EQ(cover(job, {"--requests"}).out, "") << options;
    const RunResult rebuilt = job.run();
    ASSERT_EQ(rebuilt.status, 0);
    EXPECT_EQ(rebuilt.output.substr(0, input.size()), input) << options;
  }
}

struct Dump {
  std::string name;
  std::string text;
};

std::string packets(const std::vector<unsigned>& numbers, unsigned first = 0x10) {
  std::string s;
  for (unsigned PN : numbers) s += packet(0xC0, PN, first);
  return s;
}

TEST(CoverProperty, HostileJobs) {
  std::string malformed;
  for (const MalformedLine& m : malformed_lines()) malformed += m.line;
  const struct {
    const char* what;
    int SC_S;
    std::vector<Dump> dumps;
  } cases[] = {
      {"only equal ranges merge, not equal sums",
       3,
       {{"a_3_0_3_1.txt", packets({0, 2})},
        {"b_3_0_3_1.txt", packets({1})},
        {"c_3_2_3_3.txt", packets({0, 1, 2, 3})},
        {"d_3_4_3_5.txt", packets({3})},
        {"e_3_7_3_9.txt", packets({0, 4})}}},
      {"repeats add up",
       0,
       {{"p1_0_0_0_3.txt", packets({0, 1, 1})},
        {"p2_0_0_0_3.txt", packets({2, 3})},
        {"p3_0_0_0_3.txt", packets({4, 5})},
        {"q_0_4_0_7.txt", packets({0, 1, 2, 3, 4, 5, 6})}}},
      {"lines that are no packets, wrapped and negative numbers, CR LF",
       100,
       {{"d_101_4_101_5.txt",
         malformed + packet(0xC0, 0x000103) + malformed + packet(0xC0, 6, 0x40)},
        {"f_101_6_101_6.txt",
         [&] {
           std::string s = packets({0, 1});
           for (std::size_t at = 0; (at = s.find('\n', at)) != std::string::npos; at += 2) {
             s.insert(at, "\r");
           }
           return s;
         }()}}},
  };
  for (const auto& c : cases) {
    JobDir job;
    std::vector<std::string> names;
    for (const Dump& d : c.dumps) {
      names.push_back(d.name);
      job.write(d.name, d.text);
    }
    job.write("file_info.txt", job_file(600000, static_cast<int>(names.size()), c.SC_S, names));
    expect_same_lacked(job, 600000, c.SC_S, c.what);
  }
}

}  // namespace
}  // namespace imgrebuild::testing
