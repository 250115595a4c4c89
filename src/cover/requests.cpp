/*
 * Turns the findings of a survey into lines of ranges to ask for. job() has to come before
 * finished(), because SC_S_ shifts the sectors of the page ranges. With packet lists, stretch()
 * writes its lines at once; finished() then walks the image's byte runs, joins their pages and
 * hands them to put_range(), which counts the ranges on the current line in on_line_.
 */
#include "cover/requests.h"

#include <algorithm>

namespace imgrebuild::cover {

// Pages 0 to 2999 become 0-1272, 1273-2545 and 2546-2999.
void Requests::put_range(const PageRange& range) {
  // Pieces one entry can hold.
  for (std::int64_t first = range.first; first <= range.last; first += kMaxEntryPages) {
    if (on_line_ > 0) out_.put(' ');
    put_page_range(out_, {first, std::min(range.last, first + kMaxEntryPages - 1)}, SC_S_);
    if (++on_line_ == options_.per_line) end_line();
  }
}

void Requests::end_line() {
  if (on_line_ > 0) out_.put('\n');
  on_line_ = 0;
}

void Requests::stretch(const Stretch& st) {
  if (!options_.packet_lists) return;
  if (only_ != nullptr && (station_ >= st.station_count || st.stations[station_].dumps == 0))
    return;
  // mcomsize may be at most 2000, the size of wanted_; there are then at most 1000 runs, which
  // ranges_ can hold.
  const auto n = static_cast<std::int32_t>(st.range.mcomsize);
  std::fill(wanted_, wanted_ + n, std::uint8_t{0});
  for (std::int32_t r = 0; r < st.lacked_ranges; ++r) {
    std::fill(wanted_ + st.lacked[r].first, wanted_ + st.lacked[r].last + 1, std::uint8_t{1});
  }
  // Flags in one array merge both kinds: lacked 3-4 and conflict 5 come out as 3-5.
  for (std::int32_t r = 0; options_.conflicts && r < st.conflict_ranges; ++r) {
    std::fill(wanted_ + st.conflicts[r].first, wanted_ + st.conflicts[r].last + 1, std::uint8_t{1});
  }
  const std::int32_t count = collect_ranges(wanted_, n, ranges_);
  for (std::int32_t r = 0; r < count; ++r) {
    if (r % options_.per_line == 0) {
      out_.say("%d:%d-%d:%d ", st.SSC, st.SP, st.ESC, st.EP);
    } else {
      out_.put(',');
    }
    cover::put_range(out_, ranges_[r]);
    if (r % options_.per_line == options_.per_line - 1 || r + 1 == count) out_.put('\n');
  }
}

void Requests::put_station_pages(const PageRange& pages, bool& pending, PageRange& range) {
  // Page by page: a run of wanted bytes may reach past the station's entries.
  for (std::int64_t page = pages.first; page <= pages.last; ++page) {
    if (!only_->page_of_requests_station(page)) continue;
    if (pending && page <= range.last + 1) {
      range.last = std::max(range.last, page);
    } else {
      if (pending) put_range(range);
      range = {page, page};
      pending = true;
    }
  }
}

void Requests::finished(const Findings& f) {
  const ImageAccount& account = f.account;
  const std::int64_t imagesize = f.imagesize();
  auto wanted = [&](ByteState s) {
    // stretch() has already asked for the other states as packets.
    if (options_.packet_lists) return s == ByteState::kUncovered && only_ == nullptr;
    return s == ByteState::kLacked || s == ByteState::kUncovered ||
           (s == ByteState::kConflict && options_.conflicts);
  };
  bool pending = false;
  PageRange range{};
  for (std::int64_t p = 0; p < imagesize;) {
    const std::int64_t end = account.end_of_run(p, imagesize);
    if (wanted(account.state(p))) {
      const PageRange pages = pages_of(p, end);
      if (only_ != nullptr) {
        put_station_pages(pages, pending, range);
      } else if (pending && pages.first <= range.last + 1) {
        // Runs can share a page: bytes 0-99 and 200-299 give pages 0-0 and 0-1, joined to 0-1.
        range.last = std::max(range.last, pages.last);
      } else {
        if (pending) put_range(range);
        range = pages;
        pending = true;
      }
    }
    p = end;
  }
  if (pending) put_range(range);
  end_line();
}

}  // namespace imgrebuild::cover
