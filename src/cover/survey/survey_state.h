// What a survey keeps of a reading, shared by the files that implement Survey: the entry being
// read, and the parts of the survey's memory by their jobs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cover/survey/copy_sources.h"
#include "cover/survey/held_lines.h"
#include "cover/survey/problem_book.h"
#include "cover/survey/stretch_judge.h"
#include "cover/survey/stretch_table.h"
#include "cover/survey/survey.h"

namespace imgrebuild::cover {

// The entry being read.
struct CurrentEntry {
  std::int32_t i = 0;
  const Entry* entry = nullptr;
  Range range{};
  Supplier supplier{};
  bool again = false;        // its dump file was named before, for its range, in its station's job
  bool has_problem = false;  // `problem` is the entry's, not yet kept
  Problem problem{};
  std::int64_t skipped = 0, first_skipped = 0;
  SkipReason why = SkipReason::kTooFewValues;
};

// What a note and a problem's file are built in, reused: `path` with room for any name a line
// can hold, joined to the job directory.
struct Scratch {
  Note note{};
  std::string path;
};

struct Survey::State {
  Header header{};
  ImageAccount account;
  CurrentEntry now;
  // The packets of the entry being read that counted, a bit each.
  std::unique_ptr<std::uint64_t[]> counted{new std::uint64_t[(kMaxPackets + 63) / 64]()};
  StretchTable stretches;
  CopySources sources;
  ProblemBook book;
  Scratch scratch;
  HeldLines held;
  Totals read{};         // the totals of the reading, before the last finish() judged
  bool refused = false;  // job_started() refused a station's header: job_failed() ignores it
  StretchJudge judge;

  explicit State(const StationFeed& stations) : judge(account, book, stations, header) {}
};

}  // namespace imgrebuild::cover
