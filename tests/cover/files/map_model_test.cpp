// The coverage map's model: its blocks in image order (equal bases as they came) with their own
// cells, the columns picked from the number of cells, each block's place in both arrangements,
// and what it has no room for left out and counted.
#include "cover/files/map_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace imgrebuild::testing {
namespace {

using cover::Cell;
using cover::MapBlock;
using cover::MapCell;
using cover::MapModel;

// A stretch of `cells` packets at image position `base`, every one in state `state`.
bool add(MapModel& map, std::int32_t SP, std::int64_t base, std::int64_t cells, Cell state) {
  const std::vector<Cell> states(static_cast<std::size_t>(cells), state);
  return map.add_stretch(MapBlock{true,
                                  EntryRange{0, SP, 0, SP + 1},
                                  base,
                                  base + 512,
                                  0,
                                  cells,
                                  cover::MapPackets{cells, cells, 0, 0, 1},
                                  {}},
                         states.data());
}

TEST(CoverMapModel, BlocksInImageOrderEachPlacedInBothArrangements) {
  MapModel map;
  // Arriving out of image order; B and C begin at the same byte, B first.
  ASSERT_TRUE(add(map, 10, 2560, 30, Cell::kLacked));  // A
  ASSERT_TRUE(add(map, 0, 0, 20, Cell::kFirstPass));   // B
  ASSERT_TRUE(add(map, 0, 0, 40, Cell::kLaterPass));   // C
  map.add_uncovered(5000, 5400);                       // U: 400 bytes, 3 cells of 163
  map.lay_out();

  const struct {
    std::int64_t base, cells, row, slot;
    MapCell state;
  } expected[] = {
      {0, 20, 0, 0, MapCell::kFirstPass},   // B
      {0, 40, 2, 21, MapCell::kLaterPass},  // C: below B's two rows of 16, after B and a gap
      {2560, 30, 5, 62, MapCell::kLacked},  // A
      {5000, 3, 7, 93, MapCell::kUncovered},
  };
  ASSERT_EQ(map.block_count(), 4);
  EXPECT_EQ(map.columns(), 16);  // 93 cells: 16 x 16 >= 2 x 93
  EXPECT_EQ(map.rows(), 8);
  EXPECT_EQ(map.slots(), 93 + 3);
  EXPECT_EQ(map.cell_count(), 93);
  for (int b = 0; b < 4; ++b) {
    SCOPED_TRACE(b);
    const MapBlock& block = map.blocks()[b];
    EXPECT_EQ(block.stretch, b < 3);
    EXPECT_EQ(block.base, expected[b].base);
    EXPECT_EQ(block.cells, expected[b].cells);
    EXPECT_EQ(block.place.row, expected[b].row);
    EXPECT_EQ(block.place.slot, expected[b].slot);
    for (std::int64_t k = 0; k < block.cells; ++k) {
      ASSERT_EQ(map.cells()[block.first_cell + k], expected[b].state) << k;
    }
  }
}

TEST(CoverMapModel, ColumnsThePowerOfTwoAboveTheRootOfTwiceTheCells) {
  const struct {
    std::int64_t cells;
    int columns;
  } cases[] = {{0, 16}, {128, 16}, {129, 32}, {512, 32}, {513, 64}, {100000, 512}, {600000, 512}};
  MapModel map;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cells);
    map.reset();
    if (c.cells > 0) map.add_uncovered(0, c.cells * 163);
    map.lay_out();
    EXPECT_EQ(map.cell_count(), c.cells);
    EXPECT_EQ(map.columns(), c.columns);
  }
}

TEST(CoverMapModel, WhatHasNoRoomIsLeftOutAndCountedUntilReset) {
  MapModel map;
  // As many cells as the stretches may have, then one more cell: left out.
  ASSERT_TRUE(add(map, 0, 0, cover::kMapStretchCells, Cell::kFirstPass));
  EXPECT_FALSE(add(map, 2, 512, 1, Cell::kFirstPass));
  // As many stretches as the map holds, then one more: left out.
  map.reset();
  for (std::int32_t k = 0; k < cover::kMapStretches; ++k) {
    ASSERT_TRUE(add(map, 2 * k, 512 * std::int64_t{k}, 1, Cell::kFirstPass)) << k;
  }
  EXPECT_FALSE(add(map, 0, 0, 1, Cell::kFirstPass));
  EXPECT_EQ(map.stretches_left_out(), 1);
  map.add_uncovered(512 * std::int64_t{cover::kMapStretches},
                    512 * std::int64_t{cover::kMapStretches} + 1);
  map.lay_out();
  EXPECT_EQ(map.block_count(), cover::kMapStretches + 1);
  EXPECT_EQ(map.runs_left_out(), 0);
  map.reset();
  EXPECT_EQ(map.block_count(), 0);
  EXPECT_EQ(map.cell_count(), 0);
  EXPECT_EQ(map.stretches_left_out(), 0);
}

}  // namespace
}  // namespace imgrebuild::testing
