// What the outputs of a survey beside the report show (the live view, the JSON lines, --html and
// --metrics): the survey's totals and byte counts as they are, the coverage map's model (built by
// the run), and the request lines and the messages copied into fixed buffers by one adapter
// (view_adapter.h), so that the writers need nothing of the survey while they write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cover/files/map_model.h"
#include "cover/survey/stretch.h"

namespace imgrebuild::cover {

// The most stretches the live view follows.
inline constexpr std::int32_t kViewStretches = kMapStretches;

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

// When a survey came, how long it took, and the newest dump file it read.
struct ViewTimes {
  double surveyed = 0;  // when the survey ended: seconds since 1970 (UTC)
  double duration = 0;  // seconds the survey took
  // Under --watch: the latest time of last write of the dump files the survey read (seconds
  // since 1970, 0: none).
  double newest_dump = 0;
};

// What the view keeps from one survey to the next (View::clear() keeps it).
struct ViewHistory {
  std::int64_t number = 0;  // surveys begun so far, the one shown included
  // The surveys ended and failed so far, and the last survey that read its jobs whole: what
  // the metrics show while surveys fail.
  std::int64_t surveys_ended = 0, failed_surveys = 0;
  struct Good {
    bool any = false;
    Header header{};
    Totals totals;
    double time = 0;
  } good;
  // When each station (the job, with one) last delivered: the survey that first counted more of
  // its copies (of received bytes, with one) than the survey before (time 0: none yet), and that
  // count.
  struct Delivery {
    double time = 0;
    std::int64_t count = 0;
  } delivered[kMaxStations];
};

struct View {
  // Room for the texts; may throw std::bad_alloc.
  View();
  void clear();

  Header header{};
  bool started = false;  // the header was read
  ViewTimes times;
  ViewHistory history;
  Totals totals;  // the survey's, byte counts and verdict (totals.finished()) included
  const char* const* station_dirs = nullptr;  // with stations: their JOBDIRs as given
  int status = 0;                             // the exit status the survey gives
  // The survey did not read a job whole (no directory, no file_info.txt, a header or an entry
  // line not there, headers that disagree): why. It is never finished then.
  bool failed = false;
  Problem failure{};
  // The coverage map of the survey (null: none is kept; the run's, which outlives the view).
  const MapModel* map = nullptr;
  ViewText requests;  // the request lines (as a bare --requests prints them), each ending in LF
  ViewText notes;     // the problems and notes, one a line, as imgcover says them

  std::int64_t image_bytes() const {
    return started && header.imagesize > 0 ? header.imagesize : 0;
  }
};

}  // namespace imgrebuild::cover
