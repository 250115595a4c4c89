// What the outputs of a survey beside the report show (the live view, the JSON lines, --html and
// --metrics): the survey's totals and byte counts as they are, and the map's cells and blocks,
// the request lines and the messages copied into fixed buffers by one adapter
// (view_adapter.h), so that the writers need nothing of the survey while they write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cover/survey/stretch.h"

namespace imgrebuild::cover {

// The state of one cell of the map: a packet's Cell, or 163 image bytes that no entry covers.
enum class ViewCell : std::uint8_t {
  kFirstPass = 0,   // Cell::kFirstPass
  kLaterPass = 1,   // Cell::kLaterPass
  kOtherEntry = 2,  // Cell::kOtherEntry
  kLacked = 3,      // Cell::kLacked
  kConflict = 4,    // Cell::kConflict
  kPastImage = 5,   // Cell::kPastImage
  kUncovered = 6,   // image bytes that no entry covers: one cell per 163 bytes begun
};
inline constexpr int kViewCellKinds = 7;
// The most stretches a view holds.
inline constexpr std::int32_t kViewStretches = std::int32_t{1} << 16;
static_assert(static_cast<int>(ViewCell::kPastImage) == static_cast<int>(Cell::kPastImage) &&
              kCells == 6);

// A block of the map: a stretch, or a run of image bytes that no entry covers.
struct ViewBlock {
  bool stretch;              // false: an uncovered run
  EntryRange range;          // the stretch's (an uncovered run: all 0)
  std::int64_t base, limit;  // image positions: the first, and just past the last page
                             // (which a stretch's last packet reaches) or the run
  std::int64_t cells;        // packets of the stretch; cells of an uncovered run
  std::int64_t judged, received, lacked, conflicts;  // packets of the stretch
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

  Header header{};
  bool started = false;     // the header was read
  double time = 0;          // when the survey ended: seconds since 1970 (UTC)
  std::int64_t number = 0;  // surveys so far, this one included (clear() keeps it)
  double duration = 0;      // seconds the survey took
  // The last survey that read its jobs whole, and the surveys ended and failed so far (clear()
  // keeps them): what the metrics show while surveys fail.
  struct Good {
    bool any = false;
    Header header{};
    Totals totals;
    double time = 0;
  } good;
  std::int64_t surveys_ended = 0, failed_surveys = 0;
  // Under --watch: the latest time of last write of the dump files the survey read (seconds
  // since 1970, 0: none), and when each station (the job, with one) last delivered: the survey
  // that first counted more of its copies (of received bytes, with one) than the survey before
  // (0: none yet). clear() keeps the latter.
  double newest_dump = 0;
  double delivered[kMaxStations] = {};
  std::int64_t delivered_count[kMaxStations] = {};
  Totals totals;  // the survey's, byte counts and verdict (totals.finished()) included
  const char* const* station_dirs = nullptr;  // with stations: their JOBDIRs as given
  int status = 0;                             // the exit status the survey gives
  // The survey did not read a job whole (no directory, no file_info.txt, a header or an entry
  // line not there, headers that disagree): why. It is never finished then.
  bool failed = false;
  Problem failure{};
  std::int64_t image_bytes() const {
    return started && header.imagesize > 0 ? header.imagesize : 0;
  }
  std::unique_ptr<ViewBlock[]> blocks;  // in the order of their base
  std::int32_t block_count = 0, block_room = 0;
  std::int64_t blocks_left_out = 0;
  std::unique_ptr<ViewCell[]> cells;
  std::int64_t cell_count = 0, cell_room = 0;
  ViewText requests;  // the request lines (as a bare --requests prints them), each ending in LF
  ViewText notes;     // the problems and notes, one a line, as imgcover says them
};

}  // namespace imgrebuild::cover
