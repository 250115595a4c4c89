// Copies of one image from several stations: random images cut by dumpgen into 1 to 4 stations'
// jobs (and once 64 stations', once each line 300 times), each with its own loss and random
// corrupted bytes in some copies, re-dumps of random ranges across the stretches' bounds, dump
// files that a job names twice, dump files that hold each of their lines twice, and dump files that
// one station copied from another's. A model read straight from the dump files, byte by byte, says
// what imgcover must give: a dump file counts once per range however often it is named or copied
// between stations, a packet its file repeats adds a copy only where it differs; a byte whose
// values differ is settled by a strict majority of its distinct copies (unless
// --keep-conflicts), else in conflict. Against it: (a) the --image file; (b) the bytes received,
// lacked, settled and in conflict, and each stretch's packets in conflict and settled; (c) each
// station's dump files, copies, packets received, packets only it received and copies unlike
// the packet's majority.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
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

constexpr long long kPage = 256, kPayload = 163;

// One copy of a packet, as a dump line placed it.
struct Copy {
  int station;
  std::string bytes;  // its image bytes (below imagesize)
};

// A packet of a range: where its image bytes lie, and its copies in job order (of each station's
// dump files counted as its own).
struct Packet {
  long long first = 0;
  std::vector<Copy> copies;
  std::string majority() const {
    std::map<std::string, int> count;
    for (const Copy& c : copies) ++count[c.bytes];
    for (const auto& [bytes, n] : count) {
      if (2 * n > static_cast<int>(copies.size())) return bytes;
    }
    return "";
  }
  bool differ() const {
    for (const Copy& c : copies) {
      if (c.bytes != copies[0].bytes) return true;
    }
    return false;
  }
};

// One image byte: whether placed, its last value, the values placed and the distinct copies of
// each.
struct Byte {
  int last = -1;
  std::map<int, int> copies;
};

// What the stations' dump files hold, read without imgcover.
struct Model {
  long long imagesize = 0;
  std::map<std::pair<std::string, int>, Packet> packets;          // by range "SSC:SP-ESC:EP" and PN
  std::map<std::string, std::pair<long long, long long>> ranges;  // base, limit
  std::vector<long long> lines, dumps;                            // by station
  std::vector<Byte> bytes;
  // The stations whose dump files of a range and content count, by both.
  std::map<std::pair<std::string, std::string>, std::set<int>> sources;
};

unsigned hex_value(const char* two) {
  unsigned v = 0;
  for (int d = 0; d < 2; ++d) v = v * 16 + (two[d] <= '9' ? two[d] - '0' : two[d] - 'A' + 10);
  return v;
}

void read_station(const std::filesystem::path& dir, int station, Model& m) {
  std::ifstream info(dir / "file_info.txt");
  std::string line;
  std::getline(info, line);
  long long numfile = 0, SC_S = 0;
  info >> line >> m.imagesize >> line >> numfile >> line >> SC_S;
  std::getline(info, line);
  m.bytes.resize(m.imagesize);
  long long lines = 0, dumps = 0;
  std::set<std::string> named;
  for (long long e = 0; e < numfile && std::getline(info, line); ++e) {
    const std::string name = line;
    int SSC, SP, ESC, EP;
    const std::size_t us = name.find('_');
    ASSERT_EQ(std::sscanf(name.c_str() + us, "_%d_%d_%d_%d.txt", &SSC, &SP, &ESC, &EP), 4) << name;
    const std::string range = std::to_string(SSC) + ":" + std::to_string(SP) + "-" +
                              std::to_string(ESC) + ":" + std::to_string(EP);
    // Named again in this job: placed, but neither a dump file nor copies of the station's.
    const bool again = !named.insert(name).second;
    dumps += again ? 0 : 1;
    const std::string content = read_file(dir / name);
    // Another station's file of the same bytes is a copy of that file; this station's own
    // passes may give the same bytes, each a copy of its own.
    std::set<int>& holders = m.sources[{range, content}];
    const bool counts = !again && (holders.empty() || *holders.begin() == station);
    if (counts) holders.insert(station);
    const long long base = (SSC * 1024LL + SP - SC_S * 1024) * kPage;
    const long long limit = (ESC * 1024LL + EP - SC_S * 1024 + 1) * kPage;
    m.ranges[range] = {base, limit};
    std::set<int> seen;
    std::istringstream dump(content);
    for (std::string text; std::getline(dump, text);) {
      ASSERT_GE(text.size(), 15u + 3 * kPayload - 1) << name;
      lines += again ? 0 : 1;
      const int PN = static_cast<int>(hex_value(&text[3]) << 16 | hex_value(&text[6]) << 8 |
                                      hex_value(&text[9]));
      const bool repeat = !seen.insert(PN).second;
      const long long first = base + PN * kPayload;
      const long long count = std::min(kPayload, limit - first + 1);
      Copy c{station, ""};
      for (long long j = 0; j < count && first + j < m.imagesize; ++j) {
        const int v = static_cast<int>(hex_value(&text[15 + 3 * j]));
        c.bytes += static_cast<char>(v);
        Byte& b = m.bytes[first + j];
        const int add = counts && !(repeat && v == b.last) ? 1 : 0;
        b.copies[v] += add;
        b.last = v;
      }
      if (c.bytes.empty() || again) continue;  // past the image, or not the station's copy
      Packet& p = m.packets[{range, PN}];
      p.first = first;
      p.copies.push_back(c);
    }
  }
  m.lines.push_back(lines);
  m.dumps.push_back(dumps);
}

// The model's verdict on each byte: its value (-1 for none placed), and whether it stays in
// conflict or was settled.
struct Verdict {
  std::vector<int> value;
  std::vector<char> conflict, settled;
};

Verdict judge(const Model& m, bool keep) {
  Verdict v;
  v.value.assign(m.imagesize, -1);
  v.conflict.assign(m.imagesize, 0);
  v.settled.assign(m.imagesize, 0);
  for (long long at = 0; at < m.imagesize; ++at) {
    const Byte& b = m.bytes[at];
    v.value[at] = b.last;
    if (b.copies.size() < 2) continue;
    int total = 0;
    for (const auto& [value, n] : b.copies) total += n;
    int major = -1;
    for (const auto& [value, n] : b.copies) major = 2 * n > total ? value : major;
    if (keep || major < 0) {
      v.conflict[at] = 1;
    } else {
      v.value[at] = major;
      v.settled[at] = 1;
    }
  }
  return v;
}

// The stretches' conflict (or settled) packets from imgcover's JSON, by range.
std::map<std::string, std::set<int>> json_packets(const std::string& json, const std::string& key) {
  std::map<std::string, std::set<int>> out;
  std::istringstream lines(json);
  for (std::string line; std::getline(lines, line);) {
    int SSC, SP, ESC, EP;
    const std::size_t at = line.find("\"SSC\": ");
    if (at == std::string::npos ||
        std::sscanf(line.c_str() + at, "\"SSC\": %d, \"SP\": %d, \"ESC\": %d, \"EP\": %d", &SSC,
                    &SP, &ESC, &EP) != 4) {
      continue;
    }
    const std::string range = std::to_string(SSC) + ":" + std::to_string(SP) + "-" +
                              std::to_string(ESC) + ":" + std::to_string(EP);
    std::size_t from = line.find("\"" + key + "\": [");
    if (from == std::string::npos) continue;
    from += key.size() + 4;
    const std::size_t to = line.find("]]", from);
    if (line.compare(from, 2, "[]") == 0 || to == std::string::npos) continue;
    std::string list = line.substr(from, to + 1 - from);
    for (char& c : list) c = c >= '0' && c <= '9' ? c : ' ';
    std::istringstream items(list);
    for (int first, last; items >> first >> last;) {
      for (int k = first; k <= last; ++k) out[range].insert(k);
    }
  }
  return out;
}

long long number_after(const std::string& text, const std::string& key, std::size_t& from) {
  from = text.find("\"" + key + "\": ", from);
  if (from == std::string::npos) return -1;
  from += key.size() + 4;
  return std::atoll(text.c_str() + from);
}

// Adds `name` (a dump file of the job in `dir`) to its file_info.txt once more.
void name_again(const std::filesystem::path& dir, const std::string& name) {
  std::string info = read_file(dir / "file_info.txt");
  const std::size_t at = info.find("numfile ");
  const long long numfile = std::atoll(info.c_str() + at + 8);
  const std::size_t end = info.find('\n', at);
  info = info.substr(0, at) + "numfile " + std::to_string(numfile + 1) + info.substr(end);
  std::ofstream(dir / "file_info.txt", std::ios::binary | std::ios::trunc) << info << name << "\n";
}

// The dump file names of the job in `dir`, in job order.
std::vector<std::string> dump_names(const std::filesystem::path& dir) {
  std::istringstream info(read_file(dir / "file_info.txt"));
  std::vector<std::string> names;
  std::string line;
  for (int k = 0; std::getline(info, line); ++k) {
    if (k >= 4 && !line.empty()) names.push_back(line);
  }
  return names;
}

TEST(CoverStations, CopiesPerByteAgainstAModelOfTheDumpFiles) {
  std::mt19937_64 rng(20240522);
  std::size_t settled_seen = 0, conflicts_seen = 0, lacked_seen = 0, named_seen = 0,
              copied_seen = 0, repeated_seen = 0, wide_seen = 0;
  // After 12 rounds of 1 to 4 stations, the most stations a run takes on a small image, and
  // stations whose every dump file holds each line 300 times (more copies of a packet than a
  // station's count of it holds in a byte).
  constexpr int kManyStations = 12, kManyCopies = 13;
  for (int round = 0; round <= kManyCopies; ++round) {
    JobDir job;
    const long long imagesize = round < kManyStations
                                    ? 20000 + static_cast<long long>(rng() % 180000)
                                    : 3000 + static_cast<long long>(rng() % 6000);
    std::string input(static_cast<std::size_t>(imagesize), '\0');
    for (char& c : input) c = static_cast<char>(rng());
    job.write("input.bin", input);
    const int stations = round == kManyStations ? 64
                         : round == kManyCopies ? 3
                                                : 1 + static_cast<int>(rng() % 4);
    const int pages = 8 + static_cast<int>(rng() % 120);
    const long long image_pages = (imagesize + kPage - 1) / kPage;
    std::vector<std::string> dirs;
    for (int s = 0; s < stations; ++s) {
      dirs.push_back("s" + std::to_string(s + 1));
      const std::filesystem::path dir = job.path() / dirs.back();
      const double loss = round == kManyCopies ? 0 : 0.05 * static_cast<double>(rng() % 8);
      const double corrupt =
          0.02 * static_cast<double>(rng() % 6) + (round == kManyCopies ? 0.1 : 0);
      const ProcessResult r = run_program(
          DUMPGEN,
          {"--pages=" + std::to_string(pages), "--loss=" + std::to_string(loss),
           "--corrupt=" + std::to_string(corrupt), "--seed=" + std::to_string(rng() % 100000),
           "--passes=" + std::to_string(round == kManyCopies ? 1 : 1 + rng() % 2),
           (job.path() / "input.bin").string(), dir.string()},
          job.path(), Input::kEmpty);
      ASSERT_EQ(r.exit_status, 0) << r.err;
      // Re-dumps of random ranges, across the stretches' bounds.
      for (int k = static_cast<int>(rng() % 3); k > 0; --k) {
        const long long from = static_cast<long long>(rng() % image_pages);
        const long long to =
            std::min(image_pages - 1, from + static_cast<long long>(rng() % (2 * pages)));
        const ProcessResult again =
            run_program(DUMPGEN,
                        {"--corrupt=0.1", "--loss=0.1", "--seed=" + std::to_string(rng() % 100000),
                         "--redump=0:" + std::to_string(from) + "-0:" + std::to_string(to),
                         (job.path() / "input.bin").string(), dir.string()},
                        job.path(), Input::kEmpty);
        ASSERT_EQ(again.exit_status, 0) << again.err;
      }
      const std::vector<std::string> names = dump_names(dir);
      // A station that took another's first dump file over its own.
      if (s > 0 && rng() % 3 == 0) {
        std::ofstream(dir / names[0], std::ios::binary | std::ios::trunc)
            << read_file(job.path() / dirs[0] / names[0]);
        ++copied_seen;
      }
      if (rng() % 3 == 0) {
        name_again(dir, names[rng() % names.size()]);
        ++named_seen;
      }
      // A dump file that holds every line twice (or every file each line 300 times).
      if (round == kManyCopies) {
        for (const std::string& name : names) {
          std::string lines = read_file(dir / name);
          // The later stations' first packet of each file unlike the first station's: it loses.
          if (s > 0) lines[15] = lines[15] == '0' ? '1' : '0';
          std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << lines;
          std::ofstream more(dir / name, std::ios::binary | std::ios::app);
          for (int k = 1; k < 300; ++k) more << lines;
        }
      } else if (rng() % 3 == 0) {
        const std::string twice = names[rng() % names.size()];
        const std::string lines = read_file(dir / twice);
        std::ofstream(dir / twice, std::ios::binary | std::ios::app) << lines;
        ++repeated_seen;
      }
    }
    const std::string what = "round " + std::to_string(round) + ", " + std::to_string(stations) +
                             " stations, imagesize " + std::to_string(imagesize);
    Model m;
    for (int s = 0; s < stations; ++s) read_station(job.path() / dirs[s], s, m);
    ASSERT_EQ(m.imagesize, imagesize);

    for (const bool keep : {false, true}) {
      std::vector<std::string> args = dirs;
      args.push_back("--format=json");
      args.push_back("--image=image.bin");
      args.push_back("--vote");
      if (keep) args.push_back("--keep-conflicts");
      const CoverResult r = cover(job, args);
      const std::string how = what + (keep ? ", --keep-conflicts" : "");
      ASSERT_LE(r.status, 1) << how << r.err;
      const std::string image = read_file(job.path() / "image.bin");
      ASSERT_EQ(static_cast<long long>(image.size()), imagesize) << how;
      const Verdict v = judge(m, keep);

      // (a) The image.
      for (long long b = 0; b < imagesize; ++b) {
        const int out = static_cast<unsigned char>(image[b]);
        ASSERT_EQ(out, v.value[b] < 0 ? 0xFF : v.value[b]) << how << ": byte " << b;
      }

      // (b) The bytes by state, and the stretches' packets in conflict and settled.
      long long received = 0, lacked = 0, settled = 0, conflict = 0;
      for (long long b = 0; b < imagesize; ++b) {
        conflict += v.conflict[b];
        settled += v.settled[b];
        received += v.value[b] >= 0 && v.conflict[b] == 0 ? 1 : 0;
      }
      std::size_t at = r.out.find("\"bytes\": {");
      ASSERT_NE(at, std::string::npos) << how;
      std::size_t from = at;
      EXPECT_EQ(number_after(r.out, "received", from), received) << how;
      from = at;
      lacked = number_after(r.out, "lacked", from) + number_after(r.out, "not_covered", from);
      EXPECT_EQ(lacked + received + conflict, imagesize) << how;
      from = at;
      EXPECT_EQ(number_after(r.out, "conflict", from), conflict) << how;
      from = at;
      EXPECT_EQ(number_after(r.out, "settled", from), settled) << how;
      // Every packet of a stretch with an image byte, received or not.
      std::map<std::string, std::set<int>> want_conflicts, want_settled;
      for (const auto& [range, bounds] : m.ranges) {
        const auto [base, limit] = bounds;
        for (int PN = 0; PN < (limit - base) / kPayload + 1; ++PN) {
          const long long first = base + PN * kPayload;
          const long long end = std::min({first + kPayload, limit + 1, imagesize});
          if (first >= end) continue;
          const auto any = [&](const std::vector<char>& flags) {
            return std::any_of(flags.begin() + first, flags.begin() + end,
                               [](char c) { return c != 0; });
          };
          if (any(v.conflict)) {
            want_conflicts[range].insert(PN);
          } else if (any(v.settled)) {
            want_settled[range].insert(PN);
          }
        }
      }
      EXPECT_EQ(json_packets(r.out, "conflicts"), want_conflicts) << how;
      EXPECT_EQ(json_packets(r.out, "settled"), want_settled) << how;
      settled_seen += static_cast<std::size_t>(settled);
      conflicts_seen += static_cast<std::size_t>(conflict);
      lacked_seen += static_cast<std::size_t>(lacked);

      // (c) Each station's part.
      at = r.out.find("\"stations\": [\n");
      ASSERT_NE(at, std::string::npos) << how;
      for (int s = 0; s < stations; ++s) {
        long long holds = 0, only = 0, disagree = 0;
        for (const auto& [key, p] : m.packets) {
          std::set<int> holders;
          for (const Copy& c : p.copies) holders.insert(c.station);
          holds += holders.count(s);
          only += holders.size() == 1 && holders.count(s) == 1 ? 1 : 0;
          if (!p.differ()) continue;
          const std::string major = p.majority();
          long long here = 0;
          for (const Copy& c : p.copies) here += c.station == s && c.bytes != major ? 1 : 0;
          disagree += here;
          wide_seen += here > 255 ? 1 : 0;
        }
        EXPECT_EQ(number_after(r.out, "dumps", at), m.dumps[s]) << how << " station " << s;
        EXPECT_EQ(number_after(r.out, "copies", at), m.lines[s]) << how << " station " << s;
        EXPECT_EQ(number_after(r.out, "received", at), holds) << how << " station " << s;
        EXPECT_EQ(number_after(r.out, "only", at), only) << how << " station " << s;
        EXPECT_EQ(number_after(r.out, "disagree", at), disagree) << how << " station " << s;
      }
    }
  }
  // The rounds exercise every case.
  EXPECT_GT(settled_seen, 0u);
  EXPECT_GT(conflicts_seen, 0u);
  EXPECT_GT(lacked_seen, 0u);
  EXPECT_GT(named_seen, 0u);
  EXPECT_GT(copied_seen, 0u);
  EXPECT_GT(repeated_seen, 0u);
  EXPECT_GT(wide_seen, 0u);
}

}  // namespace
}  // namespace imgrebuild::testing

namespace imgrebuild::testing {
namespace {

// The pages of request lines "SSC:SP-ESC:EP ..." (SC_S 0), one number each.
std::set<long long> request_pages(const std::string& lines) {
  std::set<long long> pages;
  std::istringstream words(lines);
  for (std::string w; words >> w;) {
    int SSC, SP, ESC, EP;
    if (std::sscanf(w.c_str(), "%d:%d-%d:%d", &SSC, &SP, &ESC, &EP) != 4) continue;
    for (long long p = SSC * 1024LL + SP; p <= ESC * 1024LL + EP; ++p) pages.insert(p);
  }
  return pages;
}

TEST(CoverStations, RequestsForOneStationAreTheWantedPagesOfItsEntries) {
  JobDir job;
  std::string input(40000, '\0');
  for (std::size_t k = 0; k < input.size(); ++k) input[k] = static_cast<char>(k * 7 + k / 300);
  job.write("input.bin", input);
  for (const char* dir : {"a", "b"}) {
    const ProcessResult r = run_program(
        DUMPGEN,
        {"--pages=16", "--loss=0.3", std::string("--seed=") + (dir[0] == 'a' ? "1" : "2"),
         (job.path() / "input.bin").string(), (job.path() / dir).string()},
        job.path(), Input::kEmpty);
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  // Station b keeps only its entry of pages 0:16-0:31.
  job.write("b/file_info.txt",
            "imgrebuild job written by dumpgen\nimagesize 40000\nnumfile 1\n"
            "SC_S 0\ndump_0_16_0_31.txt\n");
  const CoverResult all = cover(job, {"--requests", "a", "b"});
  const CoverResult for_b = cover(job, {"--requests", "--requests-for=b/", "a", "b"});
  const CoverResult for_a = cover(job, {"--requests", "--requests-for", "./a", "a", "b"});
  ASSERT_EQ(all.status, 1) << all.err;
  EXPECT_EQ(for_b.status, 1);
  EXPECT_EQ(for_a.err, "");
  std::set<long long> want_b;
  for (long long p : request_pages(all.out)) {
    if (p >= 16 && p <= 31) want_b.insert(p);
  }
  ASSERT_FALSE(want_b.empty());
  EXPECT_EQ(request_pages(for_b.out), want_b);
  EXPECT_EQ(request_pages(for_a.out), request_pages(all.out));  // a's entries cover the image
}

TEST(CoverStations, JobsOfAnotherImageAreRefused) {
  struct Case {
    const char* second_header;
    std::string message;
    std::string first = "a";  // the first JOBDIR as given
  };
  // A long name of the first JOBDIR that leads to the same directory: the reason names it whole.
  std::string long_a;
  for (int k = 0; k < 90; ++k) long_a += "./";
  long_a += "a";
  const Case cases[] = {
      {"imagesize 3000\nnumfile 1\nSC_S 0\n",
       "imgcover: b" + kSep +
           "file_info.txt: imagesize 3000 differs from imagesize 2000 of the first "
           "JOBDIR 'a'\n"},
      {"imagesize 2000\nnumfile 1\nSC_S 7\n",
       "imgcover: b" + kSep +
           "file_info.txt: SC_S 7 differs from SC_S 0 of the first JOBDIR 'a'\n"},
      {"imagesize 2000\nnumfile 1\nSC_S 7\n",
       "imgcover: b" + kSep + "file_info.txt: SC_S 7 differs from SC_S 0 of the first JOBDIR '" +
           long_a + "'\n",
       long_a},
  };
  for (const Case& c : cases) {
    JobDir job;
    std::filesystem::create_directories(job.path() / "a");
    std::filesystem::create_directories(job.path() / "b");
    job.write("a/file_info.txt", "job\nimagesize 2000\nnumfile 1\nSC_S 0\nd_0_0_0_3.txt\n");
    job.write("a/d_0_0_0_3.txt", packet(0xC0, 0));
    job.write("b/file_info.txt", std::string("job\n") + c.second_header + "d_0_0_0_3.txt\n");
    job.write("b/d_0_0_0_3.txt", packet(0xC0, 1));
    for (const char* format : {"--format=text", "--format=json"}) {
      const CoverResult r = cover(job, {format, c.first, "b", "--image=out.bin"});
      EXPECT_EQ(r.status, 2) << c.message;
      EXPECT_EQ(r.out, "") << format;
      EXPECT_EQ(r.err, c.message);
      EXPECT_FALSE(std::filesystem::exists(job.path() / "out.bin"));
    }
  }
}

}  // namespace
}  // namespace imgrebuild::testing
