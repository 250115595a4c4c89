/*
 * Takes the events of a job's reading, files its entries and places their bytes, then has the
 * result judged. An entry passes through entry_started(), entry_read(), its packet() and
 * line_skipped() calls and entry_finished(), which share State::now: entry_read() fixes the
 * supplier under which packet() places bytes. finish() settles the account before it judges the
 * stretches and tells the reports. Afterwards reset() prepares for a reading from the first
 * station, while reopen() leaves the account as it is for one that reads on.
 */
#include "cover/survey/survey.h"

#include <algorithm>
#include <cstring>

#include "base/line_reader.h"
#include "cover/survey/survey_state.h"
#include "dump/placement.h"

namespace imgrebuild::cover {
namespace {

constexpr std::int32_t kMax = kMaxPackets;

}  // namespace

void SurveySink::job(const Header& /*header*/) {}
void SurveySink::problem(const Problem& /*problem*/) {}
void SurveySink::note(const Note& /*note*/) {}
void SurveySink::stretch(const StretchVerdict& /*stretch*/) {}
void SurveySink::finished(const Findings& /*findings*/) {}

// State's judge is built on `stations_`, so survey.h must keep declaring `stations_` before `s_`:
// members are built in that order and destroyed in reverse.
Survey::Survey(JobReader& reader, std::string_view job_dir)
    : reader_(&reader), first_reader_(&reader), job_dir_(job_dir), s_(new State(stations_)) {
  s_->scratch.path.reserve(job_dir_.size() + 1 + kMaxLineChars +
                           1);  // a separator may come between
}

// Defined here because `s_` can delete its State only where that type is complete; survey.h merely
// declares it.
Survey::~Survey() = default;

void Survey::reset() {
  State& s = *s_;
  s.account.reset();
  s.header = {};
  s.now = {};
  s.stretches.reset();
  s.sources.reset();
  s.book.reset();
  s.refused = false;
  s.held.reset();
  started_ = false;
  unread_ = 0;
  totals_ = {};
  // The fresh totals have lost this setting, which outlives a reset in settings_.
  totals_.stations.keep_conflicts = settings_.keep_conflicts;
  stations_.reset();
  totals_.stations.count = stations_.count();
  if (stations_.dirs() != nullptr) {
    // Room for the longest name was taken by use_stations().
    reader_ = first_reader_;
    job_dir_.assign(stations_.first_dir());
  }
  station_ = 0;
}

// `number` must be one of the three consecutive lines from kImagesizeLine on, as it indexes the
// array. Each value is stored as it is read, so a header that fails further on still leaves the
// earlier ones for header_failed() to word its problem with.
void Survey::header_value(int number, std::int32_t value) {
  if (started_) return;  // a later station's: the run made sure they agree
  std::int32_t* const values[] = {&s_->header.imagesize, &s_->header.numfile, &s_->header.SC_S};
  *values[number - kImagesizeLine] = value;
}

Outcome Survey::job_started(const Header& header) {
  if (started_) {
    // A later station's job: the first station's header stands, and one that does not agree
    // with it is not merged.
    Problem& p = s_->now.problem;
    if (set_header_mismatch(p, header, s_->header, stations_.first_dir())) {
      set_file(p, "file_info.txt");
      record_failure(p);
      // The mismatch is recorded already; the flag makes job_failed() pass over the outcome
      // returned here, which would otherwise count the same failure twice.
      s_->refused = true;
      return {Failure::kImagesizeRange};
    }
  }
  stations_.restart_station(header.imagesize);
  if (started_) return {};
  started_ = true;
  s_->header = header;
  sinks_.tell(&SurveySink::job, header);
  return {};
}

void Survey::use_stations(Stations& stations, const char* const* dirs, std::size_t longest_dir) {
  stations_.use(stations, dirs, s_->account);
  // Room for the longest name now lets begin_station() and reset() assign any station's directory
  // later without allocating.
  job_dir_.reserve(longest_dir);
  s_->scratch.path.reserve(longest_dir + 1 + kMaxLineChars + 1);
  totals_.stations.count = stations.count();
}

void Survey::begin_station(JobReader& reader, std::string_view job_dir, std::int32_t k) {
  reader_ = &reader;
  station_ = k;
  job_dir_.assign(job_dir.data(), job_dir.size());
  stations_.begin_station(k, s_->header.imagesize);
}

void Survey::entry_started(std::int32_t i) {
  CurrentEntry& now = s_->now;
  now.i = i;
  now.has_problem = false;
  now.skipped = 0;
}

// Needs now.i, now.entry and now.supplier set, since it completes the supplier with its copy. A
// file named again is still placed in the account, but now.again keeps packet() from handing its
// packets to the stations' copies.
void Survey::take_source(std::int32_t slot, const char* path) {
  State& s = *s_;
  CurrentEntry& now = s.now;
  const SourceCheck check = s.sources.take(s.stretches[slot].sources, path, station_, now.i);
  now.supplier.copy = check.copy;
  if (!check.again) return;
  now.again = true;
  Note& n = s.scratch.note;
  n.kind = NoteKind::kNamedAgain;
  n.entry = now.i;
  n.earlier = check.earlier;
  n.line = 0;
  n.count = 1;
  n.why = SkipReason::kTooFewValues;
  cover::set_file(n, s.scratch.path, job_dir_, now.entry->na);
  add_note(n);
}

void Survey::entry_read(const Entry& entry, const Range& range) {
  State& s = *s_;
  CurrentEntry& now = s.now;
  now.entry = &entry;
  now.range = range;
  now.supplier = {now.i, -1, false, false, true};
  now.again = false;
  // Clears just the words that hold the range's packets: 100 packets take (100 + 63) / 64 = 2
  // words. The clamp keeps a negative or too large mcomsize from running outside the array.
  const auto counted_words =
      static_cast<std::size_t>((std::clamp<std::int64_t>(range.mcomsize, 0, kMax) + 63) / 64);
  std::fill(s.counted.get(), s.counted.get() + counted_words, std::uint64_t{0});
  if (entry.complete && range_fits(range)) {
    const std::int32_t slot = s.stretches.find_or_add(entry.range, range);
    if (slot >= 0) {
      // Whether this is the stretch's first dump file is read off before file_entry() files the
      // entry. An entry that gets no slot keeps stretch -1: its packets can still be placed, but
      // its problems count for no stretch.
      now.supplier = {now.i, slot, s.stretches[slot].dumps == 0, false, true};
      take_source(slot, reader_->path_of(entry.na));
      s.stretches.file_entry(slot, now.i, entry.na);
    } else {
      ++totals_.entries_left_out;
    }
  }
  stations_.entry(now.supplier.stretch, range.mcomsize, now.again);
  if (settings_.check != nullptr) settings_.check->named(reader_->path_of(entry.na), entry.na);
}

Outcome Survey::dump_ahead(const char* path, const Range& range) {
  // Noted before the check is asked, so the log also names a file that the check then keeps from
  // being read.
  if (settings_.inputs != nullptr) settings_.inputs->note_dump(path);
  if (settings_.check == nullptr) return {};
  return settings_.check->may_read(s_->now.entry->na, path, reader_->dir().c_str(), range.mcomsize);
}

void Survey::packet(std::int32_t PN, const PacketValues& da) {
  CurrentEntry& now = s_->now;
  const PayloadSpan span = payload_span(now.range, PN);
  // A packet that its dump file repeats is another copy only where it differs.
  Supplier supplier = now.supplier;
  // One bit per packet number: PN 70 is bit 6 of word 1. The first packet with a number sets the
  // bit, and a later one in the same entry finds it set and is marked a repeat.
  if (PN >= 0 && PN < kMax) {
    std::uint64_t& word = s_->counted[PN >> 6];
    const std::uint64_t b = std::uint64_t{1} << (PN & 63);
    supplier.repeat = (word & b) != 0;
    word |= b;
  }
  bool agreeing = false;  // the account's values known to be the packet's
  if (!now.again) {
    // Only bytes below imagesize go to the stations. With imagesize 4096, a packet of 512 bytes
    // from 4000 has 96 image bytes; as that is not the whole span, it is never passed on as
    // agreeing.
    const std::int64_t image_bytes =
        std::min<std::int64_t>(span.count, s_->header.imagesize - span.first);
    agreeing = stations_.copy(now.supplier.stretch, PN, span.first, image_bytes, da.payload(),
                              s_->account) &&
               image_bytes == span.count;
  }
  if (span.first + span.count <= now.range.limit) {
    s_->account.place(span.first, span.count, da.payload(), supplier, agreeing);
    return;
  }
  // The last packet reaches the first byte of the next page: placed all the same, but told apart
  // so that it credits no other stretch as its supplier.
  const std::int64_t own = span.count - 1;
  // The split relies on the span ending exactly at range.limit. With limit 4096, 512 bytes from
  // 3585 give 511 up to 4095, and the last one goes to 4096. A span of one byte has no part of its
  // own here.
  if (own > 0) s_->account.place(span.first, own, da.payload(), supplier);
  Supplier past = supplier;
  past.past_pages = true;
  s_->account.place(now.range.limit, 1, da.payload() + own, past);
}

void Survey::line_skipped(std::int64_t line, SkipReason why) {
  CurrentEntry& now = s_->now;
  if (now.skipped++ == 0) {
    now.first_skipped = line;
    now.why = why;
  }
}

void Survey::entry_finished(const Entry& /*entry*/) {
  State& s = *s_;
  CurrentEntry& now = s.now;
  // The limit is itself a position of the range, hence the + 1.
  s.account.cover(now.range.base, now.range.limit - now.range.base + 1);
  stations_.covered(now.range.base, now.range.limit);
  // Keeps the problem that entry_failed() has already counted and told to the reports, so neither
  // is done again here.
  if (now.has_problem) {
    keep_problem(now.problem);
    now.has_problem = false;
  }
  if (now.skipped > 0) {
    Note& n = s.scratch.note;
    n.kind = NoteKind::kLinesSkipped;
    n.pending = false;
    n.entry = now.i;
    n.line = now.first_skipped;
    n.count = now.skipped;
    n.why = now.why;
    cover::set_file(n, s.scratch.path, job_dir_, now.entry->na);
    add_note(n);
  }
}

const Supplier& Survey::supplier() const { return s_->now.supplier; }

void Survey::reopen() {
  totals_ = s_->read;
  // Notes and held lines are counted afresh as retell() repeats them. The problem count stays,
  // because retelling a problem only tells the reports.
  totals_.notes = totals_.pending.lines = 0;
  s_->book.forget_notes();
  s_->held.reset();
  sinks_.tell(&SurveySink::job, s_->header);
}

void Survey::read_on(std::int32_t i, const Range& range, const Supplier& supplier) {
  // The entry pointer is null from here on, so only calls that do without it, such as packet(),
  // may follow; last_line_cut() would read the dump file's name through it.
  s_->now = {i, nullptr, range, supplier};
  std::fill(s_->counted.get(), s_->counted.get() + (kMax + 63) / 64, std::uint64_t{0});
}

const Header& Survey::header() const { return s_->header; }
const ImageAccount& Survey::account() const { return s_->account; }

void Survey::finish() {
  State& s = *s_;
  // Saved before the checksum and the judging write to the totals, so that reopen() can return to
  // this point and finish() can run again without adding to old results.
  s.read = totals_;
  s.account.finish_placing();
  s.account.settle(settings_.keep_conflicts);
  if (settings_.checksum != nullptr) {
    totals_.check.result = settings_.checksum->check(
        s.account, std::max<std::int64_t>(s.header.imagesize, 0), totals_.check.settled);
  }
  for (std::int32_t slot = 0; slot < s.stretches.used(); ++slot) {
    // Judged and handed over one at a time, as a verdict's lists are views that hold only during
    // this call.
    sinks_.tell(&SurveySink::stretch, s.judge.judge(slot, s.stretches[slot], totals_));
  }
  totals_.bytes = s.account.count(s.header.imagesize);
  totals_.job_read = started_ && s.book.failure() == nullptr;
  totals_.pending.bytes = s.held.pending_bytes(s.account, s.header.imagesize);
  const Findings findings{s.header,
                          totals_,
                          s.account,
                          s.book.loose(),
                          s.book.notes(),
                          stations_.dirs(),
                          settings_.checksum != nullptr ? &settings_.checksum->expected() : nullptr,
                          failure()};
  sinks_.tell(&SurveySink::finished, findings);
}

}  // namespace imgrebuild::cover
