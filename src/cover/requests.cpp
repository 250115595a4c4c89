/*
 * Turns a survey's findings into request lines: packet lists for a stretch as it is handed over,
 * byte ranges of the image once the survey ends. job() has to come first, since it sets the start
 * sector and the priority ranges that finished() passes on. finished() walks the runs of equal
 * byte state and sends the wanted ones through want(), which cuts them to the domain and, for a
 * single station, to that station's pages before the plan takes them.
 */
#include "cover/requests.h"

#include <algorithm>

namespace imgrebuild::cover {

Requests::Requests(TextOut& out, const RequestOptions& options)
    : out_(out), options_(options), plan_(std::make_unique<RequestPlan>()) {
  plan_->set_domain(options.domain, options.domain_count);
}

void Requests::job(const Header& header) {
  SC_S_ = header.SC_S;
  // The priority ranges in the image's pages; those wholly before it are left out, those that
  // begin before it cut at its first page.
  first_count_ = 0;
  // With a start at page 150, a range 100-200 becomes 0-50; one of 100-149 is dropped, as its last
  // page is inclusive and lies before the start.
  const std::int64_t start = SC_S_ * kSectorPages;
  for (std::int32_t f = 0; f < options_.first_count; ++f) {
    if (options_.first[f].last < start) continue;
    first_[first_count_++] = {std::max(options_.first[f].first, start) - start,
                              options_.first[f].last - start};
  }
}

void Requests::stretch(const Stretch& st) {
  if (!options_.packet_lists) return;
  if (only_ != nullptr && (station_ >= st.station_count || st.stations[station_].dumps == 0))
    return;
  const auto n = static_cast<std::int32_t>(st.range.mcomsize);
  // One byte map for both kinds joins ranges that touch or overlap: lacked 3-4 and conflict 5 come
  // out as 3-5.
  std::fill(wanted_, wanted_ + n, std::uint8_t{0});
  for (std::int32_t r = 0; r < st.lacked_ranges; ++r) {
    std::fill(wanted_ + st.lacked[r].first, wanted_ + st.lacked[r].last + 1, std::uint8_t{1});
  }
  for (std::int32_t r = 0; options_.conflicts && r < st.conflict_ranges; ++r) {
    std::fill(wanted_ + st.conflicts[r].first, wanted_ + st.conflicts[r].last + 1, std::uint8_t{1});
  }
  const std::int32_t count = collect_ranges(wanted_, n, ranges_);
  for (std::int32_t r = 0; r < count; ++r) {
    // At 32 ranges a line, 70 ranges give lines of 32, 32 and 6, each opening with the stretch's
    // range; with no ranges nothing is written.
    if (r % options_.per_line == 0) {
      out_.say("%d:%d-%d:%d ", st.SSC, st.SP, st.ESC, st.EP);
    } else {
      out_.put(',');
    }
    cover::put_range(out_, ranges_[r]);
    if (r % options_.per_line == options_.per_line - 1 || r + 1 == count) out_.put('\n');
  }
}

void Requests::want_in_station(std::int64_t first, std::int64_t end) {
  // Page by page: a run of wanted bytes may reach past the station's entries.
  const PageRange pages = pages_of(first, end);
  for (std::int64_t page = pages.first; page <= pages.last; ++page) {
    if (!only_->page_of_requests_station(page)) continue;
    plan_->want(std::max(first, page * kPageBytes), std::min(end, (page + 1) * kPageBytes));
  }
}

void Requests::want(std::int64_t first, std::int64_t end) {
  if (options_.domain == nullptr) {
    if (only_ != nullptr) {
      want_in_station(first, end);
    } else {
      plan_->want(first, end);
    }
    return;
  }
  // Only what lies in the domain; its blocks are in order, so the first that ends after `first`
  // is found by halving.
  const ByteRange* const domain_end = options_.domain + options_.domain_count;
  // Ends are exclusive: for bytes 100 to 250 and blocks 0-100 and 200-300, the search passes the
  // first block and the loop asks for 200 to 250.
  const ByteRange* block =
      std::upper_bound(options_.domain, domain_end, first,
                       [](std::int64_t position, const ByteRange& b) { return position < b.end; });
  for (; block != domain_end && block->first < end; ++block) {
    const std::int64_t from = std::max(first, block->first), to = std::min(end, block->end);
    if (only_ != nullptr) {
      want_in_station(from, to);
    } else {
      plan_->want(from, to);
    }
  }
}

void Requests::finished(const Findings& f) {
  const ImageAccount& account = f.account;
  const std::int64_t imagesize = f.imagesize();
  // With packet lists, stretch() has already dealt with lacked and conflicting packets, so only
  // uncovered bytes remain to be asked for here.
  auto wanted = [&](ByteState s) {
    if (options_.packet_lists) return s == ByteState::kUncovered && only_ == nullptr;
    return s == ByteState::kLacked || s == ByteState::kUncovered ||
           (s == ByteState::kConflict && options_.conflicts);
  };
  plan_->clear();
  for (std::int64_t p = 0; p < imagesize;) {
    const std::int64_t end = account.end_of_run(p, imagesize);
    if (wanted(account.state(p))) want(p, end);
    p = end;
  }
  RequestBudget budget = options_.budget;
  budget.per_line = options_.per_line;
  unasked_ = plan_->write(out_, budget, first_, first_count_, SC_S_);
}

}  // namespace imgrebuild::cover
