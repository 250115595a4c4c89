#include "cover/report/requests.h"

#include <algorithm>

namespace imgrebuild::cover {

Requests::Requests(TextOut& out, const RequestOptions& options)
    : out_(out), options_(options), plan_(std::make_unique<RequestPlan>()) {
  plan_->set_domain(options.domain, options.domain_count);
  if (options.ledger != nullptr) {
    newest_entry_.reset(new std::int32_t[kImagePages]);
    letters_.reset(new std::uint8_t[kImagePages]);
  }
}

void Requests::job(const Header& header) {
  SC_S_ = header.SC_S;
  numfile_ = std::max(header.numfile, 0);
  if (options_.ledger != nullptr) {
    options_.ledger->place(SC_S_);
    std::fill(newest_entry_.get(), newest_entry_.get() + kImagePages, -1);
    std::fill(letters_.get(), letters_.get() + kImagePages, std::uint8_t{0});
  }
  // The priority ranges in the image's pages; those wholly before it are left out, those that
  // begin before it cut at its first page.
  first_count_ = 0;
  const std::int64_t start = SC_S_ * kSectorPages;
  for (std::int32_t f = 0; f < options_.first_count; ++f) {
    if (options_.first[f].last < start) continue;
    first_[first_count_++] = {std::max(options_.first[f].first, start) - start,
                              options_.first[f].last - start};
  }
}

void Requests::stretch(const StretchVerdict& st) {
  if (options_.ledger != nullptr && st.derived.limit > st.derived.base) {
    // The newest entry that could answer each of its pages.
    const PageRange pages = pages_of(st.derived.base, st.derived.limit);
    for (std::int64_t page = pages.first; page <= std::min(pages.last, kImagePages - 1); ++page) {
      newest_entry_[page] = std::max(newest_entry_[page], st.entries.last);
    }
  }
  if (!options_.packet_lists) return;
  const Span<StationCounts> stations = st.copies.stations;
  if (only_ != nullptr && (station_ >= stations.size() || stations[station_].dumps == 0)) return;
  const auto n = static_cast<std::int32_t>(st.derived.mcomsize);
  std::fill(wanted_, wanted_ + n, std::uint8_t{0});
  for (const PacketRange& run : st.lacked.ranges) {
    std::fill(wanted_ + run.first, wanted_ + run.last + 1, std::uint8_t{1});
  }
  for (std::int32_t r = 0; options_.conflicts && r < st.conflicts.ranges.size(); ++r) {
    const PacketRange& run = st.conflicts.ranges[r];
    std::fill(wanted_ + run.first, wanted_ + run.last + 1, std::uint8_t{1});
  }
  const std::int32_t count = collect_ranges(wanted_, n, ranges_);
  for (std::int32_t r = 0; r < count; ++r) {
    if (r % options_.per_line == 0) {
      out_.say("%s ", range_text(st.range).c_str());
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

void Requests::want_fewest_copies(const ImageAccount& account, std::int64_t imagesize) {
  // Every byte received and none in conflict, yet the checksum does not match: some byte that
  // the copies agree on is wrong, most likely one with a single copy. The pages that hold a byte
  // with the fewest copies are asked for, in order of position.
  std::int32_t fewest = 0x7FFFFFFF;
  for (std::int64_t p = 0; p < imagesize; ++p) fewest = std::min(fewest, account.copies(p));
  for (std::int64_t page = 0; page * kPageBytes < imagesize; ++page) {
    const std::int64_t first = page * kPageBytes, end = std::min(imagesize, first + kPageBytes);
    for (std::int64_t p = first; p < end; ++p) {
      if (account.copies(p) != fewest) continue;
      want(first, end);
      break;
    }
  }
}

PageHistory Requests::history_of(std::int64_t page) const {
  const Ledger& ledger = *options_.ledger;
  const LedgerSettings& settings = options_.ledger_settings;
  if (ledger.asks(page) == 0) return PageHistory::kNeverAsked;
  // An entry added after the ask (its index numfile or more then) had its chance to answer.
  const bool answered = newest_entry_[page] >= ledger.last_entries(page);
  if (!answered && options_.now - ledger.last_time(page) < settings.hold_off)
    return PageHistory::kInFlight;
  return ledger.asks(page) >= settings.give_up ? PageHistory::kGivenUp : PageHistory::kAskedAgain;
}

void Requests::count_asks(const ImageAccount& account, std::int64_t imagesize) {
  const Ledger& ledger = *options_.ledger;
  const std::int64_t pages = std::min(pages_for(imagesize), kImagePages);
  for (std::int64_t page = 0; page < pages; ++page) {
    const std::int32_t asks = ledger.asks(page);
    if (asks == 0) continue;
    if (letters_[page] != 0) {
      // The newest ask of a page in flight has not had its chance yet.
      history_.asks_past += letters_[page] == '*' ? asks - 1 : asks;
      continue;
    }
    // Not wanted: it arrived at its last ask when every byte of it is received (a page outside
    // the domain or the station's pages tells nothing).
    const std::int64_t first = page * kPageBytes, end = std::min(imagesize, first + kPageBytes);
    if (account.state(first) != ByteState::kReceived || account.end_of_run(first, end) != end)
      continue;
    history_.asks_past += asks;
    ++history_.asks_answered;
  }
}

void Requests::want_by_history(std::int64_t first, std::int64_t end) {
  // Page by page: each has a history of its own.
  const PageRange pages = pages_of(first, end);
  for (std::int64_t page = pages.first; page <= pages.last; ++page) {
    const std::int64_t from = std::max(first, page * kPageBytes);
    const std::int64_t to = std::min(end, (page + 1) * kPageBytes);
    const PageHistory h = history_of(page);
    const bool counted = letters_[page] != 0;
    static constexpr char kLetters[] = {'?', '*', '/', '-'};
    letters_[page] = static_cast<std::uint8_t>(kLetters[static_cast<int>(h)]);
    if (!counted) {
      std::int64_t* counts[] = {&history_.never_asked, &history_.in_flight, &history_.asked_again,
                                &history_.given_up};
      ++*counts[static_cast<int>(h)];
    }
    if (h == PageHistory::kInFlight ||
        (h == PageHistory::kGivenUp && options_.ledger_settings.drop_given_up)) {
      if (!counted) plan_->hold(page);
      continue;
    }
    plan_->want(from, to, h == PageHistory::kGivenUp);
  }
}

void Requests::want_bytes(std::int64_t first, std::int64_t end) {
  if (only_ != nullptr) {
    want_in_station(first, end);
  } else if (options_.ledger != nullptr) {
    want_by_history(first, end);
  } else {
    plan_->want(first, end);
  }
}

void Requests::want(std::int64_t first, std::int64_t end) {
  if (options_.domain == nullptr) {
    want_bytes(first, end);
    return;
  }
  // Only what lies in the domain; its blocks are in order, so the first that ends after `first`
  // is found by halving.
  const ByteRange* const domain_end = options_.domain + options_.domain_count;
  const ByteRange* block =
      std::upper_bound(options_.domain, domain_end, first,
                       [](std::int64_t position, const ByteRange& b) { return position < b.end; });
  for (; block != domain_end && block->first < end; ++block) {
    want_bytes(std::max(first, block->first), std::min(end, block->end));
  }
}

void Requests::finished(const Findings& f) {
  const ImageAccount& account = f.account;
  const std::int64_t imagesize = f.imagesize();
  auto wanted = [&](ByteState s) {
    if (options_.packet_lists) return s == ByteState::kUncovered && only_ == nullptr;
    return s == ByteState::kLacked || s == ByteState::kUncovered ||
           (s == ByteState::kConflict && options_.conflicts);
  };
  plan_->clear();
  history_ = {};
  for (std::int64_t p = 0; p < imagesize;) {
    const std::int64_t end = account.end_of_run(p, imagesize);
    if (wanted(account.state(p))) want(p, end);
    p = end;
  }
  // A checksum that no value of the bytes in conflict (if any, and few enough to be tried) makes
  // match: a byte that its copies agree on is wrong too.
  if (f.totals.check.result == CheckResult::kFailed && !options_.packet_lists &&
      f.totals.bytes[ByteState::kConflict] <= Checksum::kMaxTriedBytes) {
    want_fewest_copies(account, imagesize);
  }
  if (options_.ledger != nullptr) count_asks(account, imagesize);
  RequestBudget budget = options_.budget;
  budget.per_line = options_.per_line;
  unasked_ = plan_->write(out_, budget, first_, first_count_, SC_S_);
}

}  // namespace imgrebuild::cover
