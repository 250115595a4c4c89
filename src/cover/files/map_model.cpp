/*
 * Gathers the cells of a survey's stretches and of the image's uncovered runs into two arrays
 * allocated once, then gives each block its place on the map. A survey goes through reset(),
 * stretch() for each stretch and finished(), which adds the uncovered runs and calls lay_out(). A
 * block that finds no room is left out whole and counted.
 */
#include "cover/files/map_model.h"

#include <algorithm>
#include <cstring>

#include "base/image.h"
#include "entry/entry.h"

namespace imgrebuild::cover {
namespace {

// Every stretch, and one uncovered run before, between and after the stretches.
constexpr std::int32_t kBlocks = 2 * kMapStretches + 1;
// The stretches' cells and those of the uncovered runs, which the image's bytes bound.
constexpr std::int64_t kCellRoom =
    kMapStretchCells + (kImageBytes + kPayloadBytes - 1) / kPayloadBytes;
constexpr int kMinColumns = 16;
constexpr int kMaxColumns = 512;

}  // namespace

MapModel::MapModel()
    : blocks_(new MapBlock[kBlocks]),
      cells_(new MapCell[kCellRoom]),
      block_room_(kBlocks),
      cell_room_(kCellRoom) {}

void MapModel::reset() {
  block_count_ = 0;
  stretch_count_ = 0;
  cell_count_ = 0;
  stretch_cells_ = 0;
  stretches_left_out_ = 0;
  runs_left_out_ = 0;
  columns_ = kMinColumns;
  rows_ = 0;
}

void MapModel::stretch(const StretchVerdict& st) {
  const MapPackets packets{st.judged, st.received, st.lacked.packets, st.conflicts.packets,
                           st.entries.count};
  (void)add_stretch(MapBlock{true, st.range, st.derived.base, st.derived.limit, 0,
                             st.derived.mcomsize, packets, MapPlace{}},
                    st.cells.begin());
}

bool MapModel::add_stretch(const MapBlock& block, const Cell* cells) {
  const std::int64_t n = block.cells;
  // All limits are checked before anything is written. Stretches have their own cell limit, so
  // they cannot use up the room reserved for uncovered runs.
  if (stretch_count_ >= kMapStretches || stretch_cells_ + n > kMapStretchCells ||
      block_count_ >= block_room_ || cell_count_ + n > cell_room_) {
    ++stretches_left_out_;
    return false;
  }
  MapBlock& b = blocks_[block_count_++];
  b = block;
  b.first_cell = cell_count_;
  // This copies n bytes for n cells, so Cell and MapCell must both be one byte wide and number
  // their common states alike.
  std::memcpy(cells_.get() + cell_count_, cells, static_cast<std::size_t>(n));
  cell_count_ += n;
  stretch_cells_ += n;
  ++stretch_count_;
  return true;
}

void MapModel::add_uncovered(std::int64_t base, std::int64_t limit) {
  // Rounded up: kPayloadBytes + 1 bytes take two cells.
  const std::int64_t cells = (limit - base + kPayloadBytes - 1) / kPayloadBytes;
  if (block_count_ >= block_room_ || cell_count_ + cells > cell_room_) {
    ++runs_left_out_;
    return;
  }
  blocks_[block_count_++] = {false, EntryRange{0, 0, 0, 0}, base,      limit, cell_count_,
                             cells, MapPackets{},           MapPlace{}};
  std::fill_n(cells_.get() + cell_count_, cells, MapCell::kUncovered);
  cell_count_ += cells;
}

void MapModel::finished(const Findings& f) {
  const std::int64_t imagesize = f.imagesize();
  for (std::int64_t p = 0; p < imagesize;) {
    const std::int64_t end = f.account.end_of_run(p, imagesize);
    if (f.account.state(p) == ByteState::kUncovered) add_uncovered(p, end);
    p = end;
  }
  lay_out();
}

void MapModel::lay_out() {
  // In the order of their base; equal bases as they came, which their first cells tell.
  std::sort(blocks_.get(), blocks_.get() + block_count_, [](const MapBlock& a, const MapBlock& b) {
    return a.base != b.base ? a.base < b.base : a.first_cell < b.first_cell;
  });
  columns_ = kMinColumns;
  // The columns double until their square reaches twice the cells: 1000 cells give 64 columns, as
  // 32 * 32 is below 2000 and 64 * 64 is not.
  while (columns_ < kMaxColumns && std::int64_t{columns_} * columns_ < 2 * cell_count_) {
    columns_ *= 2;
  }
  // With 16 columns, blocks of 20 and 5 cells get rows 0 and 2 and slots 0 and 21, the extra slot
  // being the empty cell between them.
  std::int64_t row = 0, slot = 0;
  for (std::int32_t b = 0; b < block_count_; ++b) {
    MapBlock& block = blocks_[b];
    block.place = MapPlace{row, slot};
    row += (block.cells + columns_ - 1) / columns_;
    slot += block.cells + 1;
  }
  rows_ = row;
}

}  // namespace imgrebuild::cover
