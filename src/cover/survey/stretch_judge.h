// Judging a stretch at the end of a survey: each of its packets by the account's states of its
// image bytes and by who placed them first, gathered into the stretch's verdict and added to
// the totals.
#pragma once

#include <cstdint>
#include <memory>

#include "cover/survey/image_account.h"
#include "cover/survey/problem_book.h"
#include "cover/survey/station_feed.h"
#include "cover/survey/stretch.h"
#include "cover/survey/stretch_table.h"
#include "cover/survey/verdict.h"
#include "job/job_reader.h"

namespace imgrebuild::cover {

class StretchJudge {
 public:
  // Judges from `account` (placed, covered and settled by then), with the problems kept in
  // `problems`, the stations' parts from `stations`, and `header`'s imagesize; all outlive the
  // judge. Takes its memory here (may throw std::bad_alloc); nothing later allocates.
  StretchJudge(const ImageAccount& account, const ProblemBook& problems,
               const StationFeed& stations, const Header& header);
  ~StretchJudge();
  StretchJudge(const StretchJudge&) = delete;
  StretchJudge& operator=(const StretchJudge&) = delete;

  // The verdict on stretch `slot`, kept as `record`, whose counts it adds to `totals`. Its views
  // point into the judge: they hold until the next call.
  const StretchVerdict& judge(std::int32_t slot, const StretchRecord& record, Totals& totals);

 private:
  struct Room;
  // Judges the stretch's packets one by one into the verdict, and counts its first pass.
  void judge_packets(const StretchRecord& record, Totals& totals);

  const ImageAccount& account_;
  const ProblemBook& problems_;
  const StationFeed& stations_;
  const Header& header_;
  std::unique_ptr<Room> room_;
};

}  // namespace imgrebuild::cover
