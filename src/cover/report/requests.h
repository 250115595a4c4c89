// --requests[=N]: what the image still wants, as lines to ask for it again.
#pragma once

#include <cstdint>
#include <memory>

#include "cover/report/ledger.h"
#include "cover/report/page_ranges.h"
#include "cover/report/request_plan.h"
#include "cover/survey/stations.h"
#include "cover/survey/stretch.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

struct RequestOptions {
  std::int32_t per_line = kRangesPerLine;  // ranges a line
  bool packet_lists = false;               // the stretches' packets instead of page ranges
  bool conflicts = true;                   // ask for bytes in conflict too
  // The page ranges' budget and joins (its per_line is the one above).
  RequestBudget budget;
  // --first: absolute pages (sector * 1024 + page), asked for first, in this order.
  const PageRange* first = nullptr;
  std::int32_t first_count = 0;
  // --domain: only these image bytes (sorted, apart) are judged and asked for; null for all.
  const ByteRange* domain = nullptr;
  std::int64_t domain_count = 0;
  // --ledger: the history of the pages, by which pages in flight are left out and those given
  // up asked for last (or not); `now` the time of the survey. Null for none.
  Ledger* ledger = nullptr;
  LedgerSettings ledger_settings;
  double now = 0;
};

// The wanted pages by their history.
struct HistoryCounts {
  std::int64_t never_asked = 0, in_flight = 0, asked_again = 0, given_up = 0;
  // The asks of the ledger whose chance to arrive is past, and those that brought their page: a
  // page that wants nothing now arrived at its last ask, one still wanted at none.
  std::int64_t asks_past = 0, asks_answered = 0;
};

// By default: the fewest page ranges "SSC:SP-ESC:EP" that hold every image byte that is lacked,
// not covered or (unless left out) in conflict, pages next to each other joined, none longer
// than 1273 pages; at most `per_line` of them a line, parted by blanks; shaped by the budget,
// the joins and the priority as RequestPlan::write() says, and only inside the domain when there
// is one. With `packet_lists`:
// one line per stretch that wants packets, "SSC:SP-ESC:EP 3,13,15-17" (its lacked packets and
// those in conflict), a stretch with more than `per_line` ranges taking more lines, each with
// its range; then the page ranges of the bytes that no entry covers, `per_line` a line. LF
// line ends.
class Requests final : public SurveySink {
 public:
  // Takes its memory (may throw std::bad_alloc).
  Requests(TextOut& out, const RequestOptions& options);
  void job(const Header& header) override;
  void stretch(const StretchVerdict& stretch) override;
  void finished(const Findings& findings) override;
  // The lines for station `k` of `stations` alone: only its stretches, only the pages its
  // entries cover (no bytes that no entry covers).
  void only_station(const Stations& stations, std::int32_t k) {
    only_ = &stations;
    station_ = k;
  }
  // After finished(): what the budget left out of the page ranges, and the bytes they want in
  // all (inside the domain and the station's pages, where those are given).
  const Unasked& unasked() const { return unasked_; }
  std::int64_t wanted_bytes() const { return plan_->wanted_bytes(); }
  // With a ledger, after finished(): the wanted pages by their history, the ranges written (to
  // append to the ledger), the job's numfile, and each image page's mapfile status for its
  // wanted bytes ('?' never asked, '*' in flight, '/' asked again, '-' given up; 0 for a page
  // that wants nothing).
  const HistoryCounts& history() const { return history_; }
  const RequestPlan& plan() const { return *plan_; }
  std::int64_t numfile() const { return numfile_; }
  std::int64_t SC_S() const { return SC_S_; }
  const std::uint8_t* page_letters() const { return letters_.get(); }
  bool drops_given_up() const { return options_.ledger_settings.drop_given_up; }

 private:
  // With a checksum that does not match, whatever values of the bytes in conflict were tried: the
  // pages of the bytes with the fewest copies.
  void want_fewest_copies(const ImageAccount& account, std::int64_t imagesize);
  // Image bytes first to end - 1 are wanted (those in the domain, with --domain) ...
  void want(std::int64_t first, std::int64_t end);
  // ... and handed on: to the station's pages, the ledger's history or the plan.
  void want_bytes(std::int64_t first, std::int64_t end);
  void want_in_station(std::int64_t first, std::int64_t end);
  void want_by_history(std::int64_t first, std::int64_t end);
  void count_asks(const ImageAccount& account, std::int64_t imagesize);
  PageHistory history_of(std::int64_t page) const;
  TextOut& out_;
  RequestOptions options_;
  std::int64_t SC_S_ = 0;
  PageRange first_[kMaxFirstRanges] = {};  // --first in image pages
  std::int32_t first_count_ = 0;
  std::unique_ptr<RequestPlan> plan_;
  Unasked unasked_;
  std::int64_t numfile_ = 0;
  std::unique_ptr<std::int32_t[]> newest_entry_;  // with a ledger: per page, or -1
  std::unique_ptr<std::uint8_t[]> letters_;       // with a ledger: per page
  HistoryCounts history_;
  const Stations* only_ = nullptr;
  std::int32_t station_ = -1;
  std::uint8_t wanted_[2000] = {};
  PacketRange ranges_[1000] = {};
};

}  // namespace imgrebuild::cover
