// imgcover --watch: a survey, then another whenever one of the job directories changes, at most
// one per interval, at the lowest scheduling priority; a live view on a terminal, else one JSON
// object a line; ends on SIGINT, SIGTERM or SIGHUP with the last survey's status, or with
// --until-finished once the job is finished.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "cover/files/output_kind.h"
#include "cover/files/watch_view.h"
#include "cover/report/exit_status.h"
#include "cover/survey/stations.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// The surveys that a watch makes: the run's.
class Surveys {
 public:
  // Surveys the job once, fills the view and rewrites every output asked for (each by a
  // temporary file renamed into place); returns what the survey comes to. With
  // `hold_unterminated`, the last line of a dump file or of the job file without its line
  // feed is not read while its writer may still have the file open.
  virtual RunResult survey(bool hold_unterminated) = 0;
  // The last survey held such a line back.
  virtual bool held() const = 0;

 protected:
  ~Surveys() = default;
};

struct WatchSettings {
  std::filesystem::path dirs[kMaxStations];  // the job directories, in the order given
  int dir_count = 1;
  // The files written, by kind, empty where none: their changes do not count.
  std::filesystem::path outputs[kOutputKinds];
  std::int64_t interval_ms = 1000;
  // A line held back counts once its file has been closed by its writer (which the survey tells
  // itself, where the system says so) or the job directories have not changed for this long.
  std::int64_t settle_ms = 10000;
  bool until_finished = false;
  bool terminal = false;  // a live view; else JSON lines
};

// A watch of the job directories.
class Watch {
 public:
  // Takes everything the watch needs and begins to watch (may throw std::bad_alloc): before the
  // jobs are first read, for nothing later allocates. The live view goes to `report`.
  Watch(const WatchSettings& settings, TextOut& report);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Surveys, and again on every change, until a stop or, with until_finished, the finished job;
  // returns what the run comes to: the last survey's result, a finished job with until_finished,
  // trouble when standard output fails. The view goes to `report` (the constructor's), the messages
  // to `messages`.
  RunResult run(Surveys& surveys, const View& view, TextOut& report, TextOut& messages);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace imgrebuild::cover
