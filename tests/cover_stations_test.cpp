// Several stations' jobs of one image: random images cut by dumpgen into 2 to 4 stations' jobs,
// each with its own loss and random corrupted bytes in some copies (and now and then a re-dump
// of a range, the first stretch's or one across it with other bounds, so that a station holds
// two copies of some packets and some packets lie over others'). A model read straight from
// the dump files says what every copy placed; imgcover --vote --image must give (a) the source
// image at every byte all of whose packets have a strict majority of right copies, 0xFF where no
// copy placed a byte, and otherwise what the model's account holds; (b) in conflict exactly the
// packets left with an image byte whose copies differ once the vote settled the packets with a
// strict majority, among them every packet without one that no settled packet lies under; (c)
// each station's copies, packets received, packets only it received and copies that disagree
// with the packet's majority as the dump files hold them, its copies adding up to
// its dump files' lines. Without --vote every packet whose copies differ is in conflict.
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

// A packet of a range: where its image bytes lie, and its copies in job order.
struct Packet {
  long long first = 0;
  std::vector<Copy> copies;
  // The strict majority's value, or "" when there is none.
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

// What the stations' dump files hold, read without imgcover.
struct Model {
  long long imagesize = 0;
  std::map<std::pair<std::string, int>, Packet> packets;  // by range "SSC:SP-ESC:EP" and PN
  std::vector<long long> lines;                           // packet lines by station
  // Every placement in job order: position, value.
  std::vector<std::pair<long long, char>> placements;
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
  long long lines = 0;
  for (long long e = 0; e < numfile && std::getline(info, line); ++e) {
    const std::string name = line;
    int SSC, SP, ESC, EP;
    const std::size_t us = name.find('_');
    ASSERT_EQ(std::sscanf(name.c_str() + us, "_%d_%d_%d_%d.txt", &SSC, &SP, &ESC, &EP), 4) << name;
    const std::string range = std::to_string(SSC) + ":" + std::to_string(SP) + "-" +
                              std::to_string(ESC) + ":" + std::to_string(EP);
    const long long base = (SSC * 1024LL + SP - SC_S * 1024) * kPage;
    const long long limit = (ESC * 1024LL + EP - SC_S * 1024 + 1) * kPage;
    std::ifstream dump(dir / name);
    for (std::string text; std::getline(dump, text);) {
      ASSERT_GE(text.size(), 15u + 3 * kPayload - 1) << name;
      ++lines;
      const int PN = static_cast<int>(hex_value(&text[3]) << 16 | hex_value(&text[6]) << 8 |
                                      hex_value(&text[9]));
      const long long first = base + PN * kPayload;
      const long long count = std::min(kPayload, limit - first + 1);
      Copy c{station, ""};
      for (long long j = 0; j < count && first + j < m.imagesize; ++j) {
        const char v = static_cast<char>(hex_value(&text[15 + 3 * j]));
        c.bytes += v;
        m.placements.emplace_back(first + j, v);
      }
      if (c.bytes.empty()) continue;  // past the image
      Packet& p = m.packets[{range, PN}];
      p.first = first;
      p.copies.push_back(c);
    }
  }
  m.lines.push_back(lines);
}

// The model's account after the vote (when `vote`): each byte's value and whether it stays in
// conflict; -1 for a byte no copy placed.
void model_account(const Model& m, bool vote, std::vector<int>& value,
                   std::vector<char>& conflict) {
  value.assign(m.imagesize, -1);
  conflict.assign(m.imagesize, 0);
  for (const auto& [at, v] : m.placements) {
    const int byte = static_cast<unsigned char>(v);
    if (value[at] >= 0 && value[at] != byte) conflict[at] = 1;
    value[at] = byte;
  }
  if (!vote) return;
  for (const auto& [key, p] : m.packets) {
    const std::string major = p.differ() ? p.majority() : "";
    for (std::size_t j = 0; j < major.size(); ++j) {
      value[p.first + j] = static_cast<unsigned char>(major[j]);
      conflict[p.first + j] = 0;
    }
  }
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

TEST(CoverStations, VoteImageAndCountsAgainstTheDumpFiles) {
  std::mt19937_64 rng(20240522);
  std::size_t settled_seen = 0, conflicts_seen = 0, lacked_seen = 0;
  for (int round = 0; round < 10; ++round) {
    JobDir job;
    const long long imagesize = 20000 + static_cast<long long>(rng() % 180000);
    std::string input(static_cast<std::size_t>(imagesize), '\0');
    for (char& c : input) c = static_cast<char>(rng());
    job.write("input.bin", input);
    const int stations = 2 + static_cast<int>(rng() % 3);
    const int pages = 8 + static_cast<int>(rng() % 120);
    // The range that stations dump again: the first stretch's, or in odd rounds one that starts
    // and ends inside it, so that its packets lie across the first stretch's with other bounds.
    const int from = round % 2 == 0 ? 0 : 1 + static_cast<int>(rng() % (pages / 2));
    const int to = round % 2 == 0 ? pages - 1 : from + static_cast<int>(rng() % (pages - from - 1));
    const std::string redump = "--redump=0:" + std::to_string(from) + "-0:" + std::to_string(to);
    std::vector<std::string> dirs;
    for (int s = 0; s < stations; ++s) {
      dirs.push_back("s" + std::to_string(s + 1));
      const double loss = 0.05 * static_cast<double>(rng() % 8);
      const double corrupt = 0.02 * static_cast<double>(rng() % 6);
      const ProcessResult r = run_program(
          DUMPGEN,
          {"--pages=" + std::to_string(pages), "--loss=" + std::to_string(loss),
           "--corrupt=" + std::to_string(corrupt), "--seed=" + std::to_string(rng() % 100000),
           "--passes=" + std::to_string(1 + rng() % 2), (job.path() / "input.bin").string(),
           (job.path() / dirs.back()).string()},
          job.path(), Input::kEmpty);
      ASSERT_EQ(r.exit_status, 0) << r.err;
      if (rng() % 4 != 0) {  // a second copy of that range from this station
        const ProcessResult again =
            run_program(DUMPGEN,
                        {"--corrupt=0.1", "--seed=" + std::to_string(rng() % 100000), redump,
                         (job.path() / "input.bin").string(), (job.path() / dirs.back()).string()},
                        job.path(), Input::kEmpty);
        ASSERT_EQ(again.exit_status, 0) << again.err;
      }
    }
    const std::string what = "round " + std::to_string(round) + ", " + std::to_string(stations) +
                             " stations, imagesize " + std::to_string(imagesize);
    Model m;
    for (int s = 0; s < stations; ++s) read_station(job.path() / dirs[s], s, m);
    ASSERT_EQ(m.imagesize, imagesize);

    for (const bool vote : {true, false}) {
      std::vector<std::string> args = dirs;
      args.push_back("--format=json");
      args.push_back("--image=image.bin");
      if (vote) args.push_back("--vote");
      const CoverResult r = cover(job, args);
      const std::string how = what + (vote ? ", --vote" : ", no vote");
      ASSERT_LE(r.status, 1) << how << r.err;
      ASSERT_EQ(r.err, "") << how;
      const std::string image = read_file(job.path() / "image.bin");
      ASSERT_EQ(static_cast<long long>(image.size()), imagesize) << how;

      // (a) The image against the source and the model.
      std::vector<int> value;
      std::vector<char> conflict;
      model_account(m, vote, value, conflict);
      std::vector<char> good(imagesize, 1);  // every packet over it has a right majority
      for (const auto& [key, p] : m.packets) {
        const std::string right = input.substr(p.first, p.copies[0].bytes.size());
        if (vote ? p.majority() == right : !p.differ() && p.copies[0].bytes == right) continue;
        for (std::size_t j = 0; j < p.copies[0].bytes.size(); ++j) good[p.first + j] = 0;
      }
      for (long long b = 0; b < imagesize; ++b) {
        const auto out = static_cast<unsigned char>(image[b]);
        if (value[b] < 0) {
          ASSERT_EQ(out, 0xFF) << how << ": byte " << b << " placed by no copy";
          continue;
        }
        if (good[b] != 0) {
          ASSERT_EQ(out, static_cast<unsigned char>(input[b])) << how << ": byte " << b;
        }
        ASSERT_EQ(out, value[b]) << how << ": byte " << b;
      }

      // (b) The packets in conflict, and those settled.
      std::map<std::string, std::set<int>> want_conflicts, want_settled;
      // Where a packet lies over a settled one of another stretch, the vote settled its bytes.
      std::vector<char> settled_byte(imagesize, 0);
      for (const auto& [key, p] : m.packets) {
        if (!vote || !p.differ() || p.majority().empty()) continue;
        for (std::size_t j = 0; j < p.copies[0].bytes.size(); ++j) settled_byte[p.first + j] = 1;
      }
      for (const auto& [key, p] : m.packets) {
        bool in_conflict = false;
        for (std::size_t j = 0; j < p.copies[0].bytes.size(); ++j) {
          in_conflict |= conflict[p.first + j] != 0;
        }
        if (in_conflict) want_conflicts[key.first].insert(key.second);
        const bool settled = vote && p.differ() && !p.majority().empty();
        if (settled) want_settled[key.first].insert(key.second);
        const bool over_settled = std::any_of(
            settled_byte.begin() + p.first,
            settled_byte.begin() + p.first + static_cast<long long>(p.copies[0].bytes.size()),
            [](char c) { return c != 0; });
        if (p.differ() && (!vote || p.majority().empty()) && !over_settled) {
          EXPECT_TRUE(in_conflict) << how << ": " << key.first << " packet " << key.second;
        }
      }
      EXPECT_EQ(json_packets(r.out, "conflicts"), want_conflicts) << how;
      settled_seen += want_settled.size();
      conflicts_seen += want_conflicts.size();
      lacked_seen += static_cast<std::size_t>(std::count(value.begin(), value.end(), -1));
      EXPECT_EQ(json_packets(r.out, "settled"), want_settled) << how;

      // (c) Each station's totals.
      std::size_t at = r.out.find("\"stations\": [\n");
      ASSERT_NE(at, std::string::npos) << how;
      for (int s = 0; s < stations; ++s) {
        long long received = 0, only = 0, disagree = 0;
        for (const auto& [key, p] : m.packets) {
          std::set<int> holders;
          for (const Copy& c : p.copies) holders.insert(c.station);
          received += holders.count(s);
          only += holders.size() == 1 && holders.count(s) == 1 ? 1 : 0;
          if (!p.differ()) continue;
          const std::string major = p.majority();
          for (const Copy& c : p.copies) disagree += c.station == s && c.bytes != major ? 1 : 0;
        }
        EXPECT_EQ(number_after(r.out, "copies", at), m.lines[s]) << how << " station " << s;
        EXPECT_EQ(number_after(r.out, "received", at), received) << how << " station " << s;
        EXPECT_EQ(number_after(r.out, "only", at), only) << how << " station " << s;
        EXPECT_EQ(number_after(r.out, "disagree", at), disagree) << how << " station " << s;
      }
    }
  }
  // The rounds exercise every case: packets settled, packets left in conflict, bytes lacked.
  EXPECT_GT(settled_seen, 0u);
  EXPECT_GT(conflicts_seen, 0u);
  EXPECT_GT(lacked_seen, 0u);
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
  };
  const Case cases[] = {
      {"imagesize 3000\nnumfile 1\nSC_S 0\n",
       "imgcover: b" + kSep +
           "file_info.txt: imagesize 3000 differs from imagesize 2000 of the first "
           "JOBDIR 'a'\n"},
      {"imagesize 2000\nnumfile 1\nSC_S 7\n",
       "imgcover: b" + kSep +
           "file_info.txt: SC_S 7 differs from SC_S 0 of the first JOBDIR 'a'\n"},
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
      const CoverResult r = cover(job, {format, "a", "b", "--image=out.bin"});
      EXPECT_EQ(r.status, 2) << c.message;
      EXPECT_EQ(r.out, "") << format;
      EXPECT_EQ(r.err, c.message);
      EXPECT_FALSE(std::filesystem::exists(job.path() / "out.bin"));
    }
  }
}

}  // namespace
}  // namespace imgrebuild::testing
