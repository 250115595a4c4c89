#include "cover/files/coverage_map.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cover/files/png_writer.h"
#include "entry/entry.h"

namespace imgrebuild::cover {
namespace {

constexpr int kMaxGridWidth = 512;
constexpr int kMaxGridHeight = 4096;
// Lines of the legend: the font's line and 3 pixels between. Labels may be closer: a label
// needs only the font's line.
constexpr int kLineHeight = kFontPixels + 3;
constexpr int kMargin = 6;
// "65535:1023-65535:1023" is cut; real sectors are shorter.
constexpr int kLabelColumn = kMargin + 150;
constexpr int kLegendHeight = kMargin + kLegendLines * kLineHeight;
// Cells of a side below kMarkBelow: a lacked, conflicting or uncovered one is drawn again as a
// mark of kMark pixels square, centred on it over its neighbours, so that one among a hundred
// thousand shows at 1x.
constexpr int kMarkBelow = 3;
constexpr int kMark = 5;
constexpr int kMaxWidth = kMaxGridWidth + kLabelColumn;
constexpr int kMaxHeight = kMaxGridHeight + kLegendHeight;

// Writes `value` in decimal to `out` (room for 21 chars), after `prefix`.
void format_number(char* out, const char* prefix, std::int64_t value) {
  std::size_t n = std::strlen(prefix);
  std::memcpy(out, prefix, n);
  char digits[20];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && k < 20);
  while (k > 0) out[n++] = digits[--k];
  out[n] = '\0';
}

constexpr std::uint8_t kInkBytes[3] = {kInk.r, kInk.g, kInk.b};
constexpr int kUncoveredLine = static_cast<int>(MapCell::kUncovered);

// The colour of a legend line, a MapCell.
Rgb colour_of(int line) { return map_colour(static_cast<MapCell>(line)); }

// Paints `side` x `side` pixels of RGB rows `stride` bytes apart from `corner` on.
void fill_square(std::uint8_t* corner, std::size_t stride, int side, Rgb colour) {
  for (int dy = 0; dy < side; ++dy) {
    std::uint8_t* const row = corner + std::size_t(dy) * stride;
    for (int dx = 0; dx < side; ++dx) {
      row[dx * 3] = colour.r;
      row[dx * 3 + 1] = colour.g;
      row[dx * 3 + 2] = colour.b;
    }
  }
}

}  // namespace

namespace {
constexpr std::size_t kPixelBytes = std::size_t{kMaxWidth} * kMaxHeight * 3;
// The encoder's memory follows the picture's pixels, from the next cache line on.
std::size_t encoder_at(int width, int height) {
  return (std::size_t(width) * std::size_t(height) * 3 + 63) / 64 * 64;
}
}  // namespace

CoverageMap::CoverageMap()
    :  // The largest picture, and what encoding it takes: never touched beyond what a picture
       // uses.
      memory_(encoder_at(kMaxWidth, kMaxHeight) + png_memory_bytes(kMaxWidth, kMaxHeight)) {}

CoverageMap::~CoverageMap() = default;

bool CoverageMap::write(std::FILE* file, const MapModel& model) {
  model_ = &model;
  lay_out();
  render();
  draw_labels();
  draw_legend();
  model_ = nullptr;
  const std::size_t at = encoder_at(layout_.width, layout_.height);
  return write_png(file, memory_.get(), layout_.width, layout_.height, memory_.get() + at,
                   memory_.size() - at);
}

void CoverageMap::lay_out() {
  const MapModel& m = *model_;
  layout_.columns = m.columns();
  layout_.cell = std::clamp(kMaxGridWidth / layout_.columns, 1, 12);
  layout_.width = layout_.columns * layout_.cell + kLabelColumn;
  // Each block beginning a row, unless that makes the picture too tall.
  const std::int64_t bands = std::max(0, m.block_count() - 1);
  const std::int64_t rows_height = m.rows() * layout_.cell + bands * band();
  layout_.flow = rows_height > kMaxGridHeight;
  const std::int64_t height =
      layout_.flow ? (m.slots() + layout_.columns - 1) / layout_.columns * layout_.cell
                   : rows_height;
  layout_.grid_height =
      static_cast<int>(std::clamp<std::int64_t>(height, layout_.cell, kMaxGridHeight));
  layout_.height = layout_.grid_height + kLegendHeight;
}

std::int64_t CoverageMap::top_of(std::int32_t b) const {
  const MapPlace& place = model_->blocks()[b].place;
  return layout_.flow ? place.slot / layout_.columns * layout_.cell
                      : place.row * layout_.cell + b * band();
}

template <typename Visit>
void CoverageMap::walk(Visit visit) const {
  const MapModel& m = *model_;
  const int side = layout_.cell >= 4 ? layout_.cell - 1 : layout_.cell;
  for (std::int32_t b = 0; b < m.block_count(); ++b) {
    const MapBlock& block = m.blocks()[b];
    // Where the block's cells go, counted along from its place (a division per cell would cost
    // more than the drawing on a full-size map).
    int column = layout_.flow ? static_cast<int>(block.place.slot % layout_.columns) : 0;
    std::int64_t top = top_of(b);
    const MapCell* const cells = m.cells() + block.first_cell;
    for (std::int64_t k = 0; k < block.cells; ++k) {
      if (top + side > layout_.grid_height) return;  // past the tallest picture: cut
      visit(CellAt{static_cast<int>(cells[k]), column * layout_.cell, top});
      if (++column == layout_.columns) {
        column = 0;
        top += layout_.cell;
      }
    }
  }
}

namespace {
// The marks kept while the cells are drawn, so that they take no second walk.
constexpr std::int64_t kMarksKept = 2048;
bool marked(int line) {
  return line == static_cast<int>(MapCell::kLacked) ||
         line == static_cast<int>(MapCell::kConflict) || line == kUncoveredLine;
}
}  // namespace

void CoverageMap::render() {
  std::uint8_t* const pixels = memory_.get();
  const std::size_t stride = std::size_t(layout_.width) * 3;
  for (std::size_t i = 0; i < stride; i += 3) {
    pixels[i] = kBackground.r;
    pixels[i + 1] = kBackground.g;
    pixels[i + 2] = kBackground.b;
  }
  for (int y = 1; y < layout_.height; ++y) {
    std::memcpy(pixels + std::size_t(y) * stride, pixels, stride);
  }
  const int side = layout_.cell >= 4 ? layout_.cell - 1 : layout_.cell;  // the white seam
  const bool with_marks = side < kMarkBelow;
  CellAt marks[kMarksKept];
  std::int64_t mark_count = 0;
  for (std::int64_t& count : counts_) count = 0;
  const auto cell = [&](CellAt at, int square) {
    ++counts_[at.line];
    const Rgb colour = colour_of(at.line);
    fill_square(pixels + std::size_t(at.top) * stride + std::size_t(at.x) * 3, stride, square,
                colour);
    if (with_marks && marked(at.line)) {
      if (mark_count < kMarksKept) marks[mark_count] = at;
      ++mark_count;
    }
  };
  if (side == 1) {
    // A full-size map's cells: a pixel each, drawn without a loop over the square's rows.
    walk([&](CellAt at) { cell(at, 1); });
  } else {
    walk([&](CellAt at) { cell(at, side); });
  }
  // The marks, over the cells drawn: each within the cells' part of the picture.
  const int grid_width = layout_.columns * layout_.cell;
  const auto mark = [&](CellAt at) {
    if (!marked(at.line)) return;
    const Rgb colour = colour_of(at.line);
    const int mx = std::clamp(at.x + side / 2 - kMark / 2, 0, grid_width - kMark);
    const auto my =
        std::clamp<std::int64_t>(at.top + side / 2 - kMark / 2, 0, layout_.grid_height - kMark);
    fill_square(pixels + std::size_t(my) * stride + std::size_t(mx) * 3, stride, kMark, colour);
  };
  if (mark_count > kMarksKept) {
    walk(mark);
  } else {
    for (std::int64_t k = 0; k < mark_count; ++k) mark(marks[k]);
  }
}

void CoverageMap::draw_labels() {
  if (layout_.flow) return;  // the blocks share rows: no row of a block's own to label
  const std::size_t stride = std::size_t(layout_.width) * 3;
  const int x = layout_.width - kLabelColumn + kMargin;
  std::int64_t free_from = 0;  // the first row below the last label
  for (std::int32_t b = 0; b < model_->block_count(); ++b) {
    const MapBlock& block = model_->blocks()[b];
    const std::int64_t top = top_of(b);
    if (!block.stretch || top < free_from) continue;
    if (top + kFontPixels > layout_.grid_height) break;
    draw_text(memory_.get(), stride, x, static_cast<int>(top), range_text(block.range).c_str(),
              layout_.width, kInkBytes);
    free_from = top + kFontPixels;
  }
}

void CoverageMap::draw_legend() {
  static constexpr const char* kNames[kLegendLines] = {"first pass ", "later pass ", "other entry ",
                                                       "lacked ",     "conflict ",   "past image ",
                                                       "not covered "};
  std::uint8_t* const pixels = memory_.get();
  const std::size_t stride = std::size_t(layout_.width) * 3;
  for (int line = 0; line < kLegendLines; ++line) {
    const int y = layout_.grid_height + kMargin + line * kLineHeight;
    const Rgb colour = colour_of(line);
    const int swatch_y = y + (kFontPixels - kSwatch) / 2;
    fill_square(pixels + std::size_t(swatch_y) * stride + std::size_t(kMargin) * 3, stride, kSwatch,
                colour);
    char text[48];
    format_number(text, kNames[line], counts_[line]);
    draw_text(pixels, stride, kMargin + kSwatch + kMargin, y, text, layout_.width, kInkBytes);
  }
}

}  // namespace imgrebuild::cover
