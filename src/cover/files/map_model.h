// The coverage map as one model, built once a survey and read by every output that shows it:
// the PNG (coverage_map.h), the page (html_report.h) and the live view (watch/live_view.h).
//
// Blocks in the order of their first image position: each stretch with one cell per packet (its
// Cell), and each run of image bytes that no surveyed entry covers, one cell per 163 bytes begun.
// The blocks stand on a grid of columns() cells a row, `columns` the power of two from 16 to 512
// nearest above the square root of twice the cells, in one of two arrangements that the model
// lays out for every block: each block beginning a row, parted from the block before by a band
// (a block's `row` counts the rows of cells above it; the bands above it are as many as the blocks
// before it), or, when that is too tall for an output, the blocks following each other in the
// rows, parted by one empty cell (a block's `slot` is the place of its first cell, counted along
// the rows). How many pixels a cell and a band take, and which arrangement fits, each output
// decides for its own size.
#pragma once

#include <cstdint>
#include <memory>

#include "cover/survey/stretch.h"
#include "entry/entry_range.h"

namespace imgrebuild::cover {

// The state of one cell of the map: a packet's Cell, or 163 image bytes that no entry covers.
enum class MapCell : std::uint8_t {
  kFirstPass = 0,   // Cell::kFirstPass
  kLaterPass = 1,   // Cell::kLaterPass
  kOtherEntry = 2,  // Cell::kOtherEntry
  kLacked = 3,      // Cell::kLacked
  kConflict = 4,    // Cell::kConflict
  kPastImage = 5,   // Cell::kPastImage
  kUncovered = 6,   // image bytes that no entry covers: one cell per 163 bytes begun
};
inline constexpr int kMapCellKinds = 7;
static_assert(static_cast<int>(MapCell::kPastImage) == static_cast<int>(Cell::kPastImage) &&
              kCells == 6);

// The most stretches the map holds, and the most of their cells.
inline constexpr std::int32_t kMapStretches = std::int32_t{1} << 16;
inline constexpr std::int64_t kMapStretchCells = std::int64_t{1} << 19;

// A stretch's packets: judged (with an image byte), received, lacked and in conflict, and its
// dump files.
struct MapPackets {
  std::int64_t judged, received, lacked, conflicts;
  std::int32_t dumps;
};

// Where a block stands on the grid, in each arrangement (above).
struct MapPlace {
  std::int64_t row;   // each block beginning a row: the rows of cells above its first
  std::int64_t slot;  // the blocks following each other: the cells and gaps before its first
};

// A block of the map: a stretch, or a run of image bytes that no entry covers.
struct MapBlock {
  bool stretch;              // false: an uncovered run
  EntryRange range;          // the stretch's (an uncovered run: all 0)
  std::int64_t base, limit;  // image positions: the first, and just past the last page
                             // (which a stretch's last packet reaches) or the run
  std::int64_t first_cell;   // in MapModel::cells()
  std::int64_t cells;        // packets of the stretch; cells of an uncovered run
  MapPackets packets;        // of a stretch (an uncovered run: 0)
  MapPlace place;
};

class MapModel final : public SurveySink {
 public:
  // Takes all its memory here (may throw std::bad_alloc): room for kMapStretches stretches of
  // kMapStretchCells cells in all, which a job of stretches that do not overlap never exceeds,
  // and the uncovered runs before, between and after them; what does not fit is left out and
  // counted.
  MapModel();
  MapModel(const MapModel&) = delete;
  MapModel& operator=(const MapModel&) = delete;

  // Forgets the blocks, for another survey; allocates nothing.
  void reset();
  void stretch(const StretchVerdict& stretch) override;
  // The runs of image bytes that no entry covers, from the account; then lays the map out.
  void finished(const Findings& findings) override;

  // The parts of the two above, for a model made by hand: a stretch and its `block.cells` cells
  // (false when it is left out), a run of image positions base to limit - 1 that no entry
  // covers, and the layout once every block is in.
  bool add_stretch(const MapBlock& block, const Cell* cells);
  void add_uncovered(std::int64_t base, std::int64_t limit);
  void lay_out();

  const MapBlock* blocks() const { return blocks_.get(); }
  std::int32_t block_count() const { return block_count_; }
  const MapCell* cells() const { return cells_.get(); }
  std::int64_t cell_count() const { return cell_count_; }
  // The stretches, and the uncovered runs, that did not fit and are left out.
  std::int64_t stretches_left_out() const { return stretches_left_out_; }
  std::int64_t runs_left_out() const { return runs_left_out_; }

  int columns() const { return columns_; }
  // Each block beginning a row: the rows of cells in all (the bands aside).
  std::int64_t rows() const { return rows_; }
  // The blocks following each other: the cells and gaps in all.
  std::int64_t slots() const { return cell_count_ + (block_count_ > 0 ? block_count_ - 1 : 0); }

 private:
  std::unique_ptr<MapBlock[]> blocks_;
  std::unique_ptr<MapCell[]> cells_;
  std::int32_t block_count_ = 0, block_room_;
  std::int32_t stretch_count_ = 0;
  std::int64_t cell_count_ = 0, cell_room_;
  std::int64_t stretch_cells_ = 0;
  std::int64_t stretches_left_out_ = 0, runs_left_out_ = 0;
  int columns_ = 16;
  std::int64_t rows_ = 0;
};

}  // namespace imgrebuild::cover
