// What the outputs of a survey under watch show (the live view, the JSON lines, --html and
// --metrics): plain values, filled by one adapter from the survey (view_adapter.h), so that the
// writers do not depend on how the survey counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace imgrebuild::cover {

// The state of one cell of the map, as the page and the live view colour it.
enum class ViewCell : std::uint8_t {
  kFirstPass = 0,  // received from the stretch's first dump file
  kLaterPass = 1,  // received only from a later dump file of the stretch
  kLacked = 2,     // received from none
  kConflict = 3,   // received with different payloads
  kUncovered = 4,  // image bytes that no entry covers: one cell per 163 bytes begun
};
inline constexpr int kViewCellKinds = 5;

struct ViewTotals {
  // Image bytes 0 to imagesize - 1, and how they stand.
  std::int64_t image_bytes = 0, received_bytes = 0, lacked_bytes = 0, uncovered_bytes = 0,
               conflict_bytes = 0;
  // The survey's packet totals.
  std::int64_t stretches = 0, packets = 0, packets_received = 0, packets_lacked = 0,
               packets_conflict = 0, problems = 0, refused = 0;
  bool finished = false;  // every image byte received, none in conflict, no problem
  int status = 0;         // the exit status the survey gives
};

// A block of the map: a stretch, or a part of the image that no entry covers.
struct ViewBlock {
  bool stretch;                   // false: an uncovered part
  std::int32_t SSC, SP, ESC, EP;  // the stretch's range (an uncovered part: 0)
  std::int64_t base, limit;       // image positions: the first, and just past the last page
  std::int64_t cells;             // packets of the stretch; cells of an uncovered part
  std::int64_t received, lacked;  // packets
  std::int32_t dumps;
  std::int64_t first_cell;  // in View::cells
};

// A fixed text buffer: appends what fits, counts what does not.
struct ViewText {
  std::unique_ptr<char[]> bytes;
  std::size_t room = 0, used = 0;
  bool cut = false;
  std::int32_t lines = 0;
  void clear() {
    used = 0;
    cut = false;
    lines = 0;
  }
  void append(const char* text, std::size_t n);
};

struct View {
  // Room for as many blocks and cells as the coverage map holds; may throw std::bad_alloc.
  View();
  void clear();

  std::int32_t imagesize = 0, numfile = 0, SC_S = 0;
  bool started = false;  // the header was read
  double time = 0;       // when the survey ended: seconds since 1970 (UTC)
  ViewTotals totals;
  std::unique_ptr<ViewBlock[]> blocks;  // in the order of their base
  std::int32_t block_count = 0, block_room = 0;
  std::int64_t blocks_left_out = 0;
  std::unique_ptr<ViewCell[]> cells;
  std::int64_t cell_count = 0, cell_room = 0;
  ViewText requests;  // the request lines, each ending in a line feed
  ViewText notes;     // the problems, one a line, "FILE: line N: reason"
};

}  // namespace imgrebuild::cover
