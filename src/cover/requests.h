// --requests[=N]: what the image still wants, as lines to ask for it again.
#pragma once

#include <cstdint>

#include "cover/page_ranges.h"
#include "cover/stations.h"
#include "cover/stretch.h"
#include "cover/text_out.h"

namespace imgrebuild::cover {

// One entry holds at most this many pages: a longer request range is cut into pieces of it.
inline constexpr std::int64_t kMaxEntryPages = 1273;

struct RequestOptions {
  std::int32_t per_line = 32;  // ranges a line
  bool packet_lists = false;   // the stretches' packets instead of page ranges
  bool conflicts = true;       // ask for bytes in conflict too
};

// By default: the fewest page ranges "SSC:SP-ESC:EP" that hold every image byte that is lacked,
// not covered or (unless left out) in conflict, pages next to each other joined, none longer
// than 1273 pages; at most `per_line` of them a line, parted by blanks. With `packet_lists`:
// one line per stretch that wants packets, "SSC:SP-ESC:EP 3,13,15-17" (its lacked packets and
// those in conflict), a stretch with more than `per_line` ranges taking more lines, each with
// its range; then the page ranges of the bytes that no entry covers, `per_line` a line. LF
// line ends.
class Requests final : public SurveySink {
 public:
  Requests(TextOut& out, const RequestOptions& options) : out_(out), options_(options) {}
  void job(const Header& header) override { SC_S_ = header.SC_S; }
  void stretch(const Stretch& stretch) override;
  void finished(const Findings& findings) override;
  // The lines for station `k` of `stations` alone: only its stretches, only the pages its
  // entries cover (no bytes that no entry covers).
  void only_station(const Stations& stations, std::int32_t k) {
    only_ = &stations;
    station_ = k;
  }

 private:
  void put_station_pages(const PageRange& pages, bool& pending, PageRange& range);
  void put_range(const PageRange& range);
  void end_line();
  TextOut& out_;
  RequestOptions options_;
  std::int64_t SC_S_ = 0;
  std::int32_t on_line_ = 0;
  const Stations* only_ = nullptr;
  std::int32_t station_ = -1;
  std::uint8_t wanted_[2000] = {};
  PacketRange ranges_[1000] = {};
};

}  // namespace imgrebuild::cover
