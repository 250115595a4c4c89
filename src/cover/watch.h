// imgcover --watch: a survey, then another whenever the job directory changes, at most one per
// interval, at the lowest scheduling priority; a live view on a terminal, else one JSON object a
// line; ends on SIGINT or SIGTERM with the last survey's status, or with --until-finished once
// the job is finished.
#pragma once

#include <cstdint>
#include <filesystem>

#include "cover/text_out.h"
#include "cover/watch_view.h"

namespace imgrebuild::cover {

// The surveys that a watch makes: the run's.
class Surveys {
 public:
  // Surveys the job once, fills the view and rewrites every output asked for (each by a
  // temporary file renamed into place); returns the survey's exit status. With
  // `hold_unterminated`, the last line of a dump file without its line feed is not read.
  virtual int survey(bool hold_unterminated) = 0;
  // The last survey held such a line back.
  virtual bool held() const = 0;

 protected:
  ~Surveys() = default;
};

struct WatchSettings {
  std::filesystem::path dir;         // the job directory
  std::filesystem::path outputs[4];  // the files written, empty where none; their changes
                                     // do not count
  std::int64_t interval_ms = 1000;
  bool until_finished = false;
  bool terminal = false;  // a live view; else JSON lines
};

// Watches until a stop or, with until_finished, the finished job; returns the exit status.
// The view goes to `report`, the messages to `messages`.
int watch(const WatchSettings& settings, Surveys& surveys, const View& view, TextOut& report,
          TextOut& messages);

}  // namespace imgrebuild::cover
