// The coverage map (decoded with stb_image) and the mapfile (read back by ddrescuelog).
#include "cover/files/coverage_map.h"

#include <gtest/gtest.h>
#include <stb_image.h>  // the decoder: stb_image.cpp

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/version.h"
#include "cover/files/map_font.h"
#include "cover_fixture.h"
#include "dumpgen_fixture.h"

namespace imgrebuild::cover {
bool operator==(const Rgb& a, const Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << int(c.r) << "," << int(c.g) << "," << int(c.b);
}
}  // namespace imgrebuild::cover

namespace imgrebuild::testing {
namespace {

using cover::Rgb;

Rgb colour(cover::Cell cell) { return cover::kCellColours[static_cast<int>(cell)]; }

struct Picture {
  int width = 0, height = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> pixels{nullptr, stbi_image_free};
  Rgb at(int x, int y) const {
    const unsigned char* p = pixels.get() + (std::size_t(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

// The words' pixels: kInk, or kInk blended into the white, well short of the white.
bool inked(Rgb c) { return c.r == c.g && c.b > c.r && c.r <= 200 && c.r >= cover::kInk.r; }

Picture decode(const std::filesystem::path& path) {
  Picture picture;
  int channels = 0;
  picture.pixels.reset(
      stbi_load(path.string().c_str(), &picture.width, &picture.height, &channels, 3));
  EXPECT_NE(picture.pixels, nullptr) << stbi_failure_reason();
  return picture;
}

TEST(CoverMap, CellsOfTheMixedJob) {
  JobDir job;
  write_mixed_job(job);
  const CoverResult r = cover(job, {"--png=map.png"});
  EXPECT_EQ(r.status, 2);
  // 22 cells: 16 to a row, 12 pixels each with a seam, one row per block and 3 pixels between;
  // the labels' column of 156 pixels to the right, the legend's 7 lines of 16 below (6 above).
  const Picture map = decode(job.path() / "map.png");
  ASSERT_EQ(map.width, 192 + 156);
  const int grid = 5 * 12 + 4 * 3;
  ASSERT_EQ(map.height, grid + 6 + 7 * 16);
  const Rgb first = colour(cover::Cell::kFirstPass), later = colour(cover::Cell::kLaterPass),
            lacked = colour(cover::Cell::kLacked), conflict = colour(cover::Cell::kConflict),
            none = cover::kUncoveredColour, white = cover::kBackground;
  const std::vector<Rgb> rows[] = {
      {conflict, conflict, first, later, first, later, lacked, white},  // 0-1 (and an empty cell)
      {lacked, lacked, lacked, lacked, white},                          // 2: its dump is missing
      {none, none, none, none, white},                                  // 1537 to 2047: 511 bytes
      {first, first, white},                                            // 4
      {none, none, none, none, none, white},                            // 2305 to 2999: 695 bytes
  };
  for (int row = 0; row < 5; ++row) {
    for (std::size_t k = 0; k < rows[row].size(); ++k) {
      EXPECT_EQ(map.at(int(k) * 12 + 5, row * 15 + 5), rows[row][k]) << row << " " << k;
    }
    EXPECT_EQ(map.at(11, row * 15 + 5), white) << "the seam after cell 0";
    if (row < 4) {
      EXPECT_EQ(map.at(5, row * 15 + 13), white) << "the band below row " << row;
    }
    // A stretch's row is labelled in ink, an uncovered part's is not.
    int ink = 0;
    for (int x = 192; x < map.width; ++x) {
      for (int y = row * 15; y < row * 15 + 10; ++y) ink += inked(map.at(x, y));
    }
    EXPECT_EQ(ink > 0, row == 0 || row == 1 || row == 3) << "the label of row " << row;
  }
  // The legend: a square of each colour, by Cell and then the uncovered bytes, with its words.
  for (int line = 0; line < 7; ++line) {
    const int y = grid + 6 + line * 16;
    const Rgb expected = line < 6 ? colour(static_cast<cover::Cell>(line)) : none;
    EXPECT_EQ(map.at(6, y + 1), expected) << line;
    EXPECT_EQ(map.at(15, y + 10), expected) << line;
    EXPECT_EQ(map.at(16, y + 5), white) << line;
    int ink = 0;
    for (int x = 22; x < map.width; ++x) ink += inked(map.at(x, y + 6));
    EXPECT_GT(ink, 0) << "the words of legend line " << line;
  }
}

TEST(CoverMap, ThousandsOfSmallStretchesFollowEachOtherInTheRows) {
  // 3000 stretches of one page (2 packets) each, nothing received: as rows the picture would be
  // far taller than 4096 pixels, so cells follow each other with one empty cell between blocks.
  JobDir job;
  std::vector<std::string> names;
  for (int k = 0; k < 3000; ++k) {
    const std::string range = std::to_string(k / 1024) + "_" + std::to_string(k % 1024);
    names.push_back("e_" + range + "_" + range + ".txt");
    job.write(names.back(), "");
  }
  job.write("file_info.txt", job_file(3000 * 256, 3000, 0, names));
  const CoverResult r = cover(job, {"--png=map.png"});
  EXPECT_EQ(r.status, 1);
  // 6000 cells: 128 to a row, 4 pixels each; 8999 places in 71 rows.
  const Picture map = decode(job.path() / "map.png");
  ASSERT_EQ(map.width, 512 + 156);
  ASSERT_EQ(map.height, 71 * 4 + 6 + 7 * 16);
  const Rgb lacked = colour(cover::Cell::kLacked), white = cover::kBackground;
  const Rgb expected[] = {lacked, lacked, white, lacked, lacked, white};
  for (int slot = 0; slot < 6; ++slot) EXPECT_EQ(map.at(slot * 4 + 1, 1), expected[slot]) << slot;
  EXPECT_EQ(map.at((8998 % 128) * 4 + 1, 70 * 4 + 1), lacked);  // the last cell
}

TEST(CoverMap, OneLackedPacketAmongTensOfThousandsShowsAsAMark) {
  // 36,810 packets: one pixel a cell. The one lacked packet and the uncovered end of the image
  // are drawn as marks of 5 x 5 pixels, inside the cells' part of the picture.
  JobDir job;
  std::string image(6'000'000, '\0');
  for (std::size_t k = 0; k < image.size(); ++k) image[k] = static_cast<char>(k * 7 % 251);
  cut_with_dumpgen(job, image, "--pages 1000");
  const std::string first = "dump_0_0_0_999.txt";
  std::string dump = read_file(job.path() / first);
  const std::size_t line = dump.find('\n', dump.size() / 2);
  dump.erase(line + 1, dump.find('\n', line + 1) - line);  // a packet in the middle
  job.write(first, dump);
  std::string info = read_file(job.path() / "file_info.txt");
  info.replace(info.find("imagesize 6000000"), 17, "imagesize 6000200");
  job.write("file_info.txt", info);
  EXPECT_EQ(cover(job, {"--png=map.png"}).status, 1);
  const Picture map = decode(job.path() / "map.png");
  ASSERT_EQ(map.width, 512 + 156);
  int lacked = 0, uncovered = 0;
  for (int y = 0; y < map.height - 6 - 7 * 16; ++y) {
    for (int x = 0; x < 512; ++x) {
      lacked += map.at(x, y) == colour(cover::Cell::kLacked);
      uncovered += map.at(x, y) == cover::kUncoveredColour;
    }
  }
  EXPECT_EQ(lacked, 25);
  EXPECT_EQ(uncovered, 25);
}

TEST(CoverMap, ThousandsOfLackedPacketsEachShowAsAMark) {
  // 23 stretches of 1,571 one-pixel cells, each block 4 rows and a band: in the middle row of
  // each, every 5th cell from the 5th to the 505th lacked, 2,323 marks of 5 x 5 pixels that
  // neither overlap one another nor reach another block's marks.
  JobDir job;
  std::string image(6'000'000, '\0');
  for (std::size_t k = 0; k < image.size(); ++k) image[k] = static_cast<char>(k * 7 % 251);
  cut_with_dumpgen(job, image, "--pages 1000");
  std::istringstream names(read_file(job.path() / "file_info.txt"));
  std::string name;
  for (int k = 0; k < 4; ++k) std::getline(names, name);
  while (std::getline(names, name)) {
    std::istringstream lines(read_file(job.path() / name));
    std::string kept, line;
    for (int k = 0; std::getline(lines, line); ++k) {
      const int column = k % 512;
      if (k / 512 != 2 || column < 5 || column > 505 || column % 5 != 0) kept += line + "\n";
    }
    job.write(name, kept);
  }
  EXPECT_EQ(cover(job, {"--png=map.png"}).status, 1);
  const Picture map = decode(job.path() / "map.png");
  ASSERT_EQ(map.width, 512 + 156);
  int lacked = 0;
  for (int y = 0; y < map.height - 6 - 7 * 16; ++y) {
    for (int x = 0; x < 512; ++x) lacked += map.at(x, y) == colour(cover::Cell::kLacked);
  }
  EXPECT_EQ(lacked, 23 * 101 * 25);
}

TEST(CoverMap, TextIsSetInDejaVuSans) {
  // Small letters of their own: narrower than capitals, "a" shorter than "l"; edges blended.
  EXPECT_LT(cover::text_width("lacked"), cover::text_width("LACKED"));
  const auto set = [](const char* text, std::set<int>& greys) {
    constexpr int kWidth = 80, kHeight = 20;
    std::vector<std::uint8_t> pixels(kWidth * kHeight * 3, 255);
    const std::uint8_t ink[3] = {0, 0, 0};
    cover::draw_text(pixels.data(), kWidth * 3, 2, 2, text, kWidth, ink);
    int top = kHeight, bottom = -1;
    for (std::size_t k = 0; k < pixels.size(); k += 3) {
      greys.insert(pixels[k]);
      const int y = static_cast<int>(k / 3 / kWidth);
      if (pixels[k] < 128) top = std::min(top, y), bottom = std::max(bottom, y);
    }
    return bottom - top + 1;  // the rows inked
  };
  std::set<int> greys;
  EXPECT_LT(set("a", greys), set("l", greys));
  EXPECT_GE(set("lacked 12", greys), 8);
  EXPECT_GT(greys.size(), 10U);
  EXPECT_EQ(*greys.begin(), 0);
}

TEST(CoverMap, MapfileOfTheMixedJob) {
  JobDir job;
  write_mixed_job(job);
  const CoverResult r = cover(job, {"--mapfile=map.txt", "--requests"});
  EXPECT_EQ(r.status, 2);
  std::ifstream in(job.path() / "map.txt", std::ios::binary);
  const std::string map{std::istreambuf_iterator<char>(in), {}};
  // Packets 0 and 1 in conflict, placed up to packet 6 of the first stretch; it and the second
  // stretch lacked; d's packets placed; the rest of the image, to 3000, covered by no entry.
  EXPECT_EQ(map, "# Mapfile. Created by imgcover " + std::string(kVersion) +
                     "\n"
                     "# Command line: imgcover --mapfile=map.txt --requests\n"
                     "# current_pos  current_status  current_pass\n"
                     "0x00000000     +               1\n"
                     "#      pos        size  status\n"
                     "0x00000000  0x00000146  -\n"
                     "0x00000146  0x0000028C  +\n"
                     "0x000003D2  0x0000022F  -\n"
                     "0x00000601  0x000001FF  ?\n"
                     "0x00000800  0x00000101  +\n"
                     "0x00000901  0x000002B7  ?\n");
}

TEST(CoverMap, DdrescuelogReadsTheMapfile) {
#ifdef _WIN32
  GTEST_SKIP() << "needs ddrescuelog, a GNU program that Windows lacks, and a POSIX shell";
#endif
  if (std::system("ddrescuelog --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ddrescuelog is not installed (Debian package gddrescue)";
  }
  JobDir job;
  write_mixed_job(job);
  (void)cover(job, {"--mapfile=map.txt"});
  const std::string command =
      "ddrescuelog -t " + (job.path() / "map.txt").string() + " >" + (job.path() / "t").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(job.path() / "t");
  const std::string totals{std::istreambuf_iterator<char>(in), {}};
  // rescued 652 + 257 bytes, bad-sector 326 + 559, non-tried 511 + 695: the image, 3000.
  for (const char* line :
       {"mapfile extent:     3000 B,  in      6 area(s)", "rescued:      909 B,  in      2 area(s)",
        "bad-sector:      885 B,  in      2 area(s)",
        "non-tried:     1206 B,  in      2 area(s)"}) {
    EXPECT_NE(totals.find(line), std::string::npos) << line << " in\n" << totals;
  }
}

TEST(CoverMap, DdrescuelogSaysFinishedExactlyWhenImgcoverDoes) {
#ifdef _WIN32
  GTEST_SKIP() << "needs ddrescuelog, a GNU program that Windows lacks, and a POSIX shell";
#endif
  if (std::system("ddrescuelog --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ddrescuelog is not installed (Debian package gddrescue)";
  }
  // Finished; a packet lacked; a page no entry covers; a conflict; an empty image.
  const std::string both = packet(0xC0, 0) + packet(0xC0, 1);
  const struct {
    const char* what;
    int imagesize;
    std::vector<std::string> dumps;  // "name=text"
    int status;
  } cases[] = {
      {"finished", 256, {"d_0_0_0_0.txt=" + both}, 0},
      {"a packet lacked", 256, {"d_0_0_0_0.txt=" + packet(0xC0, 1)}, 1},
      {"a page covered by no entry", 512, {"d_0_0_0_0.txt=" + both}, 1},
      {"a conflict", 256, {"d_0_0_0_0.txt=" + both, "e_0_0_0_0.txt=" + packet(0xC0, 1, 0x40)}, 1},
      {"an empty image", 0, {"d_0_0_0_0.txt=" + both}, 1},
  };
  for (const auto& c : cases) {
    JobDir job;
    std::vector<std::string> names;
    for (const std::string& d : c.dumps) {
      names.push_back(d.substr(0, d.find('=')));
      job.write(names.back(), d.substr(d.find('=') + 1));
    }
    job.write("file_info.txt", job_file(c.imagesize, static_cast<int>(names.size()), 0, names));
    const CoverResult r = cover(job, {"--mapfile=map.txt"});
    EXPECT_EQ(r.status, c.status) << c.what;
    const std::string command =
        "ddrescuelog -D " + (job.path() / "map.txt").string() + " >/dev/null 2>&1";
    const int done = std::system(command.c_str());
    // An image of no byte is never finished, yet its mapfile holds nothing left to do.
    if (c.imagesize == 0) continue;
    EXPECT_EQ(done == 0, r.status == 0) << c.what << ": ddrescuelog -D gave " << done;
  }
}

}  // namespace
}  // namespace imgrebuild::testing
