// What the survey tells the stations of a job's reading (stations.h), in one place: with one
// JOBDIR and no --vote there are none, and each call does nothing.
#pragma once

#include <cstdint>

#include "cover/survey/image_account.h"
#include "cover/survey/stations.h"
#include "cover/survey/verdict.h"

namespace imgrebuild::cover {

class StationFeed {
 public:
  // No stations until use().
  StationFeed() = default;
  // Several job directories of one image, `dirs` naming them (stations.count() of them, as
  // given); the account then keeps every copy.
  void use(Stations& stations, const char* const* dirs, ImageAccount& account);

  // The stations in use: 0 when there are none.
  std::int32_t count() const { return stations_ != nullptr ? stations_->count() : 0; }
  // The first JOBDIR as given, "" without stations.
  const char* first_dir() const { return dirs_ != nullptr ? dirs_[0] : ""; }
  // Every JOBDIR as given, null without stations.
  const char* const* dirs() const { return dirs_; }

  // As Stations' calls of the same names.
  void reset() {
    if (stations_ != nullptr) stations_->reset();
  }
  void begin_station(std::int32_t k, std::int64_t imagesize) {
    if (stations_ != nullptr) stations_->begin_station(k, imagesize);
  }
  // The station whose job the last job_started() began, anew: its header came.
  void restart_station(std::int64_t imagesize) {
    if (stations_ != nullptr) stations_->begin_station(stations_->station(), imagesize);
  }
  void entry(std::int32_t stretch, std::int64_t mcomsize, bool again) {
    if (stations_ != nullptr) stations_->entry(stretch, mcomsize, again);
  }
  void covered(std::int64_t first, std::int64_t end) {
    if (stations_ != nullptr) stations_->covered(first, end);
  }
  // False without stations.
  bool copy(std::int32_t stretch, std::int32_t PN, std::int64_t first, std::int64_t count,
            const std::uint8_t* bytes, const ImageAccount& account) {
    return stations_ != nullptr && stations_->copy(stretch, PN, first, count, bytes, account);
  }
  // Each station's part of stretch `slot` of `mcomsize` packets into `counts` (room for
  // kMaxStations), and `copies.stations` and `copies.dirs` set to them and the JOBDIRs; left
  // empty without stations.
  void judge(std::int32_t slot, std::int64_t mcomsize, StationCounts* counts,
             StretchCopies& copies) const;

 private:
  Stations* stations_ = nullptr;
  const char* const* dirs_ = nullptr;
};

}  // namespace imgrebuild::cover
