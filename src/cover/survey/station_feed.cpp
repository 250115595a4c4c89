/*
 * Borrows the stations and the dirs array given to use(), which must both outlive the calls made
 * through the feed.
 */
#include "cover/survey/station_feed.h"

namespace imgrebuild::cover {

void StationFeed::use(Stations& stations, const char* const* dirs, ImageAccount& account) {
  stations_ = &stations;
  dirs_ = dirs;
  if (stations.count() > 1) account.many_copies();
}

void StationFeed::judge(std::int32_t slot, std::int64_t mcomsize, StationCounts* counts,
                        StretchCopies& copies) const {
  // Without stations `counts` stays unwritten, not zeroed.
  if (stations_ == nullptr) return;
  stations_->judge(slot, mcomsize, counts);
  copies.stations = {counts, stations_->count()};
  copies.dirs = {dirs_, stations_->count()};
}

}  // namespace imgrebuild::cover
