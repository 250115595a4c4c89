// --png=FILE: the coverage map (map_model.h), one cell per packet in image order.
//
// Cells are `cell` pixels square (with a 1-pixel white seam from 4 pixels on), the model's
// columns to a row, `cell` 512 / columns within 1 to 12 (a full-size job gets one pixel per
// packet: the PNG encoder's time grows with the pixels). Each block begins a row and is parted
// from the block before by a white band of max(1, cell / 4) pixels; when that makes the picture
// taller than 4096 pixels (thousands of small stretches), the blocks follow each other in the
// rows instead, parted by one empty cell; what is taller still is cut.
//
// Right of the cells, a column of labels: each stretch's range as `SSC:SP-ESC:EP` beside its
// first row, where it does not run into the label above (on a full-size map every few
// stretches). Below the cells, the legend: a square of kSwatch pixels of each colour, with its
// name and how many cells have it. Labels and legend are set in the map's font (map_font.h) in
// kInk, blended into the white at the glyphs' edges.
//
// Where cells are 1 or 2 pixels, each lacked, conflicting or uncovered cell is drawn
// again as a mark of 5 x 5 pixels centred on it, over its neighbours: on a full-size map one
// such packet among a hundred thousand shows at 1x.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/large_buffer.h"
#include "cover/files/map_font.h"
#include "cover/files/map_model.h"

namespace imgrebuild::cover {

struct Rgb {
  std::uint8_t r, g, b;
};
inline constexpr Rgb kBackground{255, 255, 255};
// The palette of Okabe and Ito, which readers with any common colour blindness tell apart.
inline constexpr Rgb kUncoveredColour{0, 0, 0};  // black: image bytes no entry covers
// By Cell: first pass bluish green, later pass blue, another entry sky blue, lacked
// vermillion, conflict reddish purple, past the image grey.
inline constexpr Rgb kCellColours[] = {{0, 158, 115}, {0, 114, 178},   {86, 180, 233},
                                       {213, 94, 0},  {204, 121, 167}, {160, 160, 160}};
// The colour of a cell of the map, on the PNG and on the page.
constexpr Rgb map_colour(MapCell cell) {
  return cell == MapCell::kUncovered ? kUncoveredColour : kCellColours[static_cast<int>(cell)];
}
// The labels and the legend's words: a dark slate, so that no blend of it with the white (the
// glyphs' edges) is the colour of a cell, the grey past the image among them.
inline constexpr Rgb kInk{48, 48, 80};
inline constexpr int kSwatch = 10;  // the side of a legend's square of colour
// The legend's lines, in order: by MapCell.
inline constexpr int kLegendLines = kMapCellKinds;

class CoverageMap final {
 public:
  // Takes all its memory here (may throw std::bad_alloc), its encoder's too.
  CoverageMap();
  ~CoverageMap();
  CoverageMap(const CoverageMap&) = delete;
  CoverageMap& operator=(const CoverageMap&) = delete;

  // Draws `model` and writes it to `file` as PNG. Returns false when a write fails.
  bool write(std::FILE* file, const MapModel& model);

 private:
  void lay_out();
  int band() const { return layout_.cell / 4 > 1 ? layout_.cell / 4 : 1; }
  // The row of pixels of block b's first cell.
  std::int64_t top_of(std::int32_t b) const;
  // A cell drawn: its legend line, and its corner's column and row.
  struct CellAt {
    int line;
    int x;
    std::int64_t top;
  };
  // Calls visit(CellAt) for each cell drawn, in order.
  template <typename Visit>
  void walk(Visit visit) const;
  void render();
  void draw_labels();
  void draw_legend();

  const MapModel* model_ = nullptr;  // while write() runs
  // The picture, and after its pixels what encoding it takes, in huge pages where the system
  // has them: a full-size map touches 1 MB of pixels and a quarter of that of zlib's memory,
  // which in small pages took hundreds of page faults; together they take one huge page.
  LargeBuffer memory_;
  // The picture as lay_out() made it: the side of a cell, cells to a row, its size, the cells'
  // part from its top, and whether the blocks follow each other in the rows.
  struct Layout {
    int cell = 0, columns = 0, width = 0, height = 0;
    int grid_height = 0;
    bool flow = false;
  } layout_;
  std::int64_t counts_[kLegendLines] = {};  // cells drawn of each legend colour
};

}  // namespace imgrebuild::cover
