#include "cover/survey/survey.h"

#include <algorithm>
#include <cstring>

#include "base/line_reader.h"
#include "cover/survey/copy_sources.h"
#include "cover/survey/held_lines.h"
#include "cover/survey/problem_book.h"
#include "cover/survey/stretch_judge.h"
#include "cover/survey/stretch_table.h"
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

struct Survey::State {
  Header header{};
  ImageAccount account;
  CurrentEntry now;
  // The packets of the entry being read that counted, a bit each.
  std::unique_ptr<std::uint64_t[]> counted{new std::uint64_t[(kMax + 63) / 64]()};
  StretchTable stretches;
  CopySources sources;
  ProblemBook book;
  Note note{};
  HeldLines held;
  Totals read{};         // the totals of the reading, before the last finish() judged
  bool refused = false;  // job_started() refused a station's header: job_failed() ignores it
  std::string path;      // a problem's file, joined, with room for any name a line can hold
  StretchJudge judge;

  explicit State(const StationFeed& stations) : judge(account, book, stations, header) {}
};

Survey::Survey(JobReader& reader, std::string_view job_dir)
    : reader_(&reader), first_reader_(&reader), job_dir_(job_dir), s_(new State(stations_)) {
  s_->path.reserve(job_dir_.size() + 1 + kMaxLineChars + 1);  // a separator may come between
}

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
  totals_.keep_conflicts = settings_.keep_conflicts;
  stations_.reset();
  totals_.station_count = stations_.count();
  if (stations_.dirs() != nullptr) {
    // Room for the longest name was taken by use_stations().
    reader_ = first_reader_;
    job_dir_.assign(stations_.first_dir());
  }
  station_ = 0;
}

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
  job_dir_.reserve(longest_dir);
  s_->path.reserve(longest_dir + 1 + kMaxLineChars + 1);
  totals_.station_count = stations.count();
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

void Survey::take_source(std::int32_t slot, const char* path) {
  State& s = *s_;
  CurrentEntry& now = s.now;
  const SourceCheck check = s.sources.take(s.stretches[slot].sources, path, station_, now.i);
  now.supplier.copy = check.copy;
  if (!check.again) return;
  now.again = true;
  Note& n = s.note;
  n.kind = NoteKind::kNamedAgain;
  n.entry = now.i;
  n.earlier = check.earlier;
  n.line = 0;
  n.count = 1;
  n.why = SkipReason::kTooFewValues;
  cover::set_file(n, s.path, job_dir_, now.entry->na);
  add_note(n);
}

void Survey::entry_read(const Entry& entry, const Range& range) {
  State& s = *s_;
  CurrentEntry& now = s.now;
  now.entry = &entry;
  now.range = range;
  now.supplier = {now.i, -1, false, false, true};
  now.again = false;
  const auto counted_words =
      static_cast<std::size_t>((std::clamp<std::int64_t>(range.mcomsize, 0, kMax) + 63) / 64);
  std::fill(s.counted.get(), s.counted.get() + counted_words, std::uint64_t{0});
  if (entry.complete && range_fits(range)) {
    const std::int32_t slot = s.stretches.find_or_add(entry.range, range);
    if (slot >= 0) {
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
  if (settings_.inputs != nullptr) settings_.inputs->note_dump(path);
  if (settings_.check == nullptr) return {};
  return settings_.check->may_read(s_->now.entry->na, path, reader_->dir().c_str(), range.mcomsize);
}

void Survey::packet(std::int32_t PN, const PacketValues& da) {
  CurrentEntry& now = s_->now;
  const PayloadSpan span = payload_span(now.range, PN);
  // A packet that its dump file repeats is another copy only where it differs.
  Supplier supplier = now.supplier;
  if (PN >= 0 && PN < kMax) {
    std::uint64_t& word = s_->counted[PN >> 6];
    const std::uint64_t b = std::uint64_t{1} << (PN & 63);
    supplier.repeat = (word & b) != 0;
    word |= b;
  }
  bool agreeing = false;  // the account's values known to be the packet's
  if (!now.again) {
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

void Survey::keep_problem(const Problem& problem) {
  State& s = *s_;
  if (problem.stretch >= 0) ++s.stretches[problem.stretch].problem_count;
  s.book.keep(problem);
}

void Survey::add_note(const Note& note) {
  ++totals_.notes;
  s_->book.keep(note);
  sinks_.tell(&SurveySink::note, note);
}

bool Survey::entry_failed(const Outcome& outcome, std::int64_t lines_read) {
  State& s = *s_;
  CurrentEntry& now = s.now;
  Problem& p = now.problem;
  p.entry = now.i;
  p.stretch = now.supplier.stretch;
  set_file(p, now.entry->na);
  ++totals_.problems;
  switch (outcome.failure) {
    case Failure::kEntryRange:
      set_range_refused(p, *now.entry, now.range);
      ++totals_.refused;
      keep_problem(p);
      sinks_.tell(&SurveySink::problem, p);
      return true;
    case Failure::kNotImageData:
      set_not_image_data(p, lines_read, outcome.detail);
      break;
    default:
      set_unreadable(p, outcome.error, outcome.detail);
      break;
  }
  now.has_problem = true;
  sinks_.tell(&SurveySink::problem, p);
  return true;
}

void Survey::entry_finished(const Entry& /*entry*/) {
  State& s = *s_;
  CurrentEntry& now = s.now;
  s.account.cover(now.range.base, now.range.limit - now.range.base + 1);
  stations_.covered(now.range.base, now.range.limit);
  if (now.has_problem) {
    keep_problem(now.problem);
    now.has_problem = false;
  }
  if (now.skipped > 0) {
    Note& n = s.note;
    n.kind = NoteKind::kLinesSkipped;
    n.pending = false;
    n.entry = now.i;
    n.line = now.first_skipped;
    n.count = now.skipped;
    n.why = now.why;
    cover::set_file(n, s.path, job_dir_, now.entry->na);
    add_note(n);
  }
}

void Survey::set_cut_note(Note& n, std::int32_t entry, const char* name, std::int64_t line,
                          bool held) {
  n = {NoteKind::kLastLineCut, entry, -1, line, 1, SkipReason::kTooFewValues, held, {}};
  cover::set_file(n, s_->path, job_dir_, name);
}

void Survey::last_line_cut(std::int64_t line, bool held, std::int32_t PN) {
  const CurrentEntry& now = s_->now;
  set_cut_note(s_->note, now.i, now.entry->na, line, held);
  const PayloadSpan span = payload_span(now.range, PN);
  retell(s_->note, PN >= 0 && PN < now.range.mcomsize ? &span : nullptr);
}

void Survey::retell(const Note& note, const PayloadSpan* pending) {
  add_note(note);
  if (!note.pending) return;
  ++totals_.pending_lines;
  if (pending != nullptr) s_->held.hold(*pending);
}

const Supplier& Survey::supplier() const { return s_->now.supplier; }

void Survey::reopen() {
  totals_ = s_->read;
  totals_.notes = totals_.pending_lines = 0;
  s_->book.forget_notes();
  s_->held.reset();
  sinks_.tell(&SurveySink::job, s_->header);
}

void Survey::read_on(std::int32_t i, const Range& range, const Supplier& supplier) {
  s_->now = {i, nullptr, range, supplier};
  std::fill(s_->counted.get(), s_->counted.get() + (kMax + 63) / 64, std::uint64_t{0});
}

void Survey::lines_past_numfile(std::int64_t first_line, std::int64_t count) {
  Note& n = s_->note;
  n.kind = NoteKind::kLinesPastNumfile;
  n.pending = false;
  n.entry = -1;
  n.line = first_line;
  n.count = count;
  n.why = SkipReason::kTooFewValues;
  cover::set_file(n, s_->path, job_dir_, "file_info.txt");
  add_note(n);
}

void Survey::job_failed(const Outcome& outcome) {
  if (s_->refused) {
    s_->refused = false;
    return;
  }
  Problem& p = s_->now.problem;
  set_file(p, "file_info.txt");
  p.stretch = -1;
  set_job_failure(p, outcome, s_->header);
  record_failure(p);
}

void Survey::record_failure(const Problem& p) {
  unread_ |= std::uint64_t{1} << station_;
  ++totals_.problems;
  keep_problem(p);
  s_->book.fail(p);
  sinks_.tell(&SurveySink::problem, p);
}

const Problem& Survey::header_failed(const Outcome& outcome) {
  Problem& p = s_->now.problem;
  p = Problem{};
  set_file(p, "file_info.txt");
  p.stretch = -1;
  set_job_failure(p, outcome, s_->header);
  ++totals_.problems;
  unread_ |= 1u;
  return s_->book.fail(p);
}

const Problem* Survey::failure() const { return s_->book.failure(); }

const Header& Survey::header() const { return s_->header; }
const ImageAccount& Survey::account() const { return s_->account; }

void Survey::set_file(Problem& problem, const char* name) {
  cover::set_file(problem, s_->path, job_dir_, name);
}

void Survey::finish() {
  State& s = *s_;
  s.read = totals_;
  s.account.finish_placing();
  s.account.settle(settings_.keep_conflicts);
  if (settings_.checksum != nullptr) {
    totals_.check = settings_.checksum->check(
        s.account, std::max<std::int64_t>(s.header.imagesize, 0), totals_.settled_by_checksum);
  }
  for (std::int32_t slot = 0; slot < s.stretches.used(); ++slot) {
    sinks_.tell(&SurveySink::stretch, s.judge.judge(slot, s.stretches[slot], totals_));
  }
  totals_.bytes = s.account.count(s.header.imagesize);
  totals_.job_read = started_ && s.book.failure() == nullptr;
  totals_.pending_bytes = s.held.pending_bytes(s.account, s.header.imagesize);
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
