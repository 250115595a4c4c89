/*
 * Gathers the reader's callbacks into stretches and hands them to the sinks. An entry goes through
 * entry_started(), entry_read(), packet() for its packets and then entry_finished(), which either
 * merges it into the open stretch or closes that one and opens another. Two payload stores, one
 * for the current entry and one for the stretch, let differing copies of a packet be found. A
 * refused range also closes the open stretch, and finish() must come last to hand over the one
 * still open.
 */
#include "cover/survey.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/line_reader.h"
#include "base/platform.h"
#include "dump/placement.h"

namespace imgrebuild::cover {
namespace {

constexpr std::int32_t kMax = kMaxPackets;
constexpr std::size_t kNameBytes = std::size_t{1} << 16;
constexpr std::int32_t kStretchProblems = 16;
constexpr std::int32_t kLooseProblems = 64;
constexpr int kGuards = 2;

}  // namespace

void SurveySink::job(const Header& /*header*/) {}
void SurveySink::problem(const Problem& /*problem*/) {}
void SurveySink::stretch(const Stretch& /*stretch*/) {}
void SurveySink::refused(const Problem& /*problem*/) {}
void SurveySink::finished(const Totals& /*totals*/, const Problem* /*loose*/,
                          std::int32_t /*loose_kept*/) {}

// Holds one entry and one stretch at a time in arrays of fixed size, so its memory does not grow
// with the number of entries.
struct Survey::State {
  Header header{};

  // The current entry.
  std::int32_t i = 0;
  // Not owned: the entry passed to entry_read() must stay valid until entry_finished() or
  // entry_failed() has used its name and range.
  const Entry* entry = nullptr;
  Range range{};
  int error = 0;              // errno when its dump file failed
  bool has_problem = false;   // `problem` is the entry's, not yet given to a stretch
  Problem problem{};

  // Payload copies, kPayloadBytes per packet: store `cur` holds the current entry's packets,
  // store 1 - `cur` those of the open stretch's earlier entries (the latest copy of each).
  std::unique_ptr<std::uint8_t[]> payloads[2];
  // The payload stores start uninitialised; a slot may be compared only while its flag here is 1.
  std::uint8_t held[2][kMax] = {};
  int cur = 0;
  std::uint8_t entry_conflict[kMax] = {};  // two different copies within the current dump file

  // The open stretch.
  bool open = false;
  std::int32_t first_entry = 0, last_entry = 0, dumps = 0;
  std::int32_t SSC = 0, SP = 0, ESC = 0, EP = 0;
  Range stretch_range{};
  std::uint8_t first_pass[kMax] = {};  // received from the stretch's first dump file
  // Strictly 0 or 1, because close_stretch() adds these up to count packets.
  std::uint8_t received[kMax] = {};    // the map after its latest entry
  std::uint8_t conflict[kMax] = {};
  char names[kNameBytes] = {};
  std::size_t names_used = 0;
  std::int32_t names_kept = 0;
  Problem problems[kStretchProblems]{};
  std::int32_t problems_kept = 0, problem_count = 0;

  // Handing a stretch over.
  std::uint8_t flags[kMax] = {};
  // The most ranges arise when alternate packets are marked: of 5 packets, 0, 2 and 4 make 3
  // ranges, which is (5 + 1) / 2.
  PacketRange lacked[(kMax + 1) / 2] = {};
  PacketRange conflicts[(kMax + 1) / 2] = {};
  Cell cells[kMax] = {};

  Problem loose[kLooseProblems]{};
  std::int32_t loose_kept = 0;

  std::string path;  // a problem's file, joined, with room for any name a line can hold

  FileIdentity guarded[kGuards];
  bool guard_exists[kGuards] = {};
  bool any_guard_exists = false;
  bool guard_hit[kGuards] = {};
  int guards = 0;

  std::uint8_t* copy(int store, std::int32_t PN) const {
    return payloads[store].get() + std::size_t(PN) * kPayloadBytes;
  }
};

Survey::Survey(JobReader& reader, std::string_view job_dir, ImageCoverage* coverage)
    : reader_(reader), job_dir_(job_dir), coverage_(coverage), s_(new State) {
  s_->path.reserve(job_dir_.size() + 1 + kMaxLineChars + 1);  // a separator may come between
  for (auto& store : s_->payloads) {
    store.reset(new std::uint8_t[std::size_t{kMax} * kPayloadBytes]);
  }
}

Survey::~Survey() = default;

void Survey::add_sink(SurveySink& sink) {
  assert(sink_count_ < 4);
  sinks_[sink_count_++] = &sink;
}

// The k-th call sets the index that output_is_dump() takes. Call it before the reading starts,
// since the file's identity is taken now and compared as entries arrive.
void Survey::guard_output(const char* path) {
  assert(s_->guards < kGuards);
  s_->guard_exists[s_->guards] = identify_file(path, s_->guarded[s_->guards]);
  s_->any_guard_exists |= s_->guard_exists[s_->guards];
  ++s_->guards;
}

bool Survey::output_is_dump(int k) const { return s_->guard_hit[k]; }

// The three values stand on consecutive lines, so the line number less kImagesizeLine gives 0, 1
// or 2; another number would index outside the table. Values stored here are available to a
// failure report even if job_started() is never reached.
void Survey::header_value(int number, std::int32_t value) {
  std::int32_t* const values[] = {&s_->header.imagesize, &s_->header.numfile, &s_->header.SC_S};
  *values[number - kImagesizeLine] = value;
}

Outcome Survey::job_started(const Header& header) {
  started_ = true;
  s_->header = header;
  for (int k = 0; k < sink_count_; ++k) sinks_[k]->job(header);
  return {};
}

void Survey::entry_started(std::int32_t i) {
  s_->i = i;
  s_->has_problem = false;
}

void Survey::entry_read(const Entry& entry, const Range& range) {
  State& s = *s_;
  s.entry = &entry;
  s.range = range;
  // Only outputs that exist already can be one of the dump files.
  FileIdentity dump;
  if (s.any_guard_exists && identify_file(reader_.path_of(entry.na), dump)) {
    // A hit is never taken back: one matching dump file among the entries is enough to bar the
    // output.
    for (int k = 0; k < s.guards; ++k) s.guard_hit[k] |= s.guard_exists[k] && dump == s.guarded[k];
  }
}

// `PN` indexes the arrays unchecked and must lie in 0 to kMax - 1. The range set by entry_read()
// is needed for the coverage.
void Survey::packet(std::int32_t PN, const PacketValues& da) {
  State& s = *s_;
  std::uint8_t* const copy = s.copy(s.cur, PN);
  const std::uint8_t* const payload = da.payload();
  const auto size = static_cast<std::size_t>(kPayloadBytes);
  if (s.held[s.cur][PN] == 0) {
    s.held[s.cur][PN] = 1;
  } else if (std::memcmp(copy, payload, size) != 0) {
    // The same packet again in this dump file with other bytes; the later copy wins, as it does
    // in the image.
    s.entry_conflict[PN] = 1;
  }
  std::memcpy(copy, payload, size);
  if (coverage_ != nullptr) {
    const PayloadSpan span = payload_span(s.range, PN);
    coverage_->place(span.first, span.count);
  }
}

bool Survey::entry_failed(const Outcome& outcome, std::int64_t lines_read) {
  State& s = *s_;
  const int error = outcome.error;
  Problem& p = s.problem;
  p.entry = s.i;
  set_file(p, s.entry->na);
  switch (outcome.failure) {
    case Failure::kEntryRange:
      // A refused entry belongs to no stretch, so its problem is kept loose and `has_problem`
      // stays false. With the open stretch closed, the next accepted entry must arrive unmerged,
      // as entry_finished() asserts.
      set_range_refused(p, *s.entry, s.range);
      // The run of merged entries is broken here: the open stretch is complete.
      close_stretch();
      ++totals_.problems;
      ++totals_.refused;
      keep_loose(p);
      for (int k = 0; k < sink_count_; ++k) sinks_[k]->problem(p);
      for (int k = 0; k < sink_count_; ++k) sinks_[k]->refused(p);
      return true;
    case Failure::kNotImageData:
      set_not_image_data(p, lines_read, outcome.detail);
      break;
    default:
      set_unreadable(p, error);
      break;
  }
  // Counted in the totals here and only parked for the stretch; entry_finished() attaches it once
  // it is known which stretch the entry joins.
  s.has_problem = true;
  ++totals_.problems;
  for (int k = 0; k < sink_count_; ++k) sinks_[k]->problem(p);
  return true;
}

void Survey::entry_finished(const Reception& reception) {
  State& s = *s_;
  const std::int32_t mcomsize = std::clamp(reception.mcomsize(), 0, kMax);
  const auto bytes = static_cast<std::size_t>(mcomsize);
  const int run = 1 - s.cur;
  if (reception.merged()) {
    assert(s.open);
    // Comparing with the latest copy alone is enough: if earlier copies were alike it stands for
    // them, and if they differed the conflict flag is already set and stays. Clearing the current
    // store's flags readies it for the next entry.
    for (std::int32_t k = 0; k < mcomsize; ++k) {
      if (s.held[s.cur][k] == 0) continue;
      if (s.held[run][k] != 0 &&
          std::memcmp(s.copy(run, k), s.copy(s.cur, k), std::size_t(kPayloadBytes)) != 0) {
        s.conflict[k] = 1;
      }
      std::memcpy(s.copy(run, k), s.copy(s.cur, k), std::size_t(kPayloadBytes));
      s.held[run][k] = 1;
      s.held[s.cur][k] = 0;
      s.conflict[k] |= s.entry_conflict[k];
    }
  } else {
    // The old stretch must be handed over first, as opening the new one resets its counts and the
    // copies below overwrite its maps.
    close_stretch();
    open_stretch();
    // This entry's copies become the stretch's; the old stretch's store takes the next entry.
    s.cur = run;
    const int stretch = 1 - s.cur;
    std::memcpy(s.first_pass, s.held[stretch], bytes);
    std::memcpy(s.conflict, s.entry_conflict, bytes);
    // Cleared in full, not just for `mcomsize` packets, because the old stretch may have had more
    // packets than this one.
    std::memset(s.held[s.cur], 0, sizeof s.held[s.cur]);
  }
  std::memset(s.entry_conflict, 0, bytes);

  const std::int32_t* const result = reception.result();
  // Replaces the map instead of adding to it: the reception's result is what decides whether a
  // packet counts as received, not the copies held here.
  for (std::int32_t k = 0; k < mcomsize; ++k) s.received[k] = result[k] != 0 ? 1 : 0;
  s.last_entry = s.i;
  ++s.dumps;
  const std::size_t name_bytes = std::strlen(s.entry->na) + 1;
  // Names are kept only as an unbroken run from the first. If the third does not fit, 2 are kept;
  // at the fourth, 2 is not 4 - 1, so even a short name is left out.
  if (s.names_used + name_bytes <= kNameBytes && s.names_kept == s.dumps - 1) {
    std::memcpy(s.names + s.names_used, s.entry->na, name_bytes);
    s.names_used += name_bytes;
    ++s.names_kept;
  }
  // Problems past the sixteenth are counted but not stored.
  if (s.has_problem) {
    if (s.problems_kept < kStretchProblems) s.problems[s.problems_kept++] = s.problem;
    ++s.problem_count;
    s.has_problem = false;
  }
  // `limit` is the last byte itself, hence the 1: base 100 and limit 199 cover 100 bytes.
  if (coverage_ != nullptr) coverage_->cover(s.range.base, s.range.limit - s.range.base + 1);
}

// Leaves `dumps` at 0 and the packet maps untouched; entry_finished() fills the maps and counts
// this first entry right after the call.
void Survey::open_stretch() {
  State& s = *s_;
  s.open = true;
  s.first_entry = s.i;
  s.SSC = s.entry->SSC;
  s.SP = s.entry->SP;
  s.ESC = s.entry->ESC;
  s.EP = s.entry->EP;
  s.stretch_range = s.range;
  s.dumps = 0;
  s.names_used = 0;
  s.names_kept = 0;
  s.problems_kept = 0;
  s.problem_count = 0;
}

void Survey::close_stretch() {
  State& s = *s_;
  // Makes a second call harmless, such as the one an entry makes after a refused range has already
  // closed the stretch.
  if (!s.open) return;
  s.open = false;
  const auto mcomsize = static_cast<std::int32_t>(s.stretch_range.mcomsize);

  Stretch st{};
  st.first_entry = s.first_entry;
  st.last_entry = s.last_entry;
  st.SSC = s.SSC;
  st.SP = s.SP;
  st.ESC = s.ESC;
  st.EP = s.EP;
  st.range = s.stretch_range;
  st.dumps = s.dumps;
  st.names = s.names;
  st.names_kept = s.names_kept;
  for (std::int32_t k = 0; k < mcomsize; ++k) {
    s.flags[k] = s.received[k] == 0 ? 1 : 0;
    st.received += s.received[k];
    // The order of the tests is the precedence: a packet in conflict shows as such whether or not
    // it counts as received, and one from the first dump file stays kFirstPass when a later one
    // repeats it.
    s.cells[k] = s.conflict[k] != 0  ? Cell::kConflict
                 : s.flags[k] != 0   ? Cell::kLacked
                 : s.first_pass[k] != 0 ? Cell::kFirstPass
                                        : Cell::kLaterPass;
  }
  st.lacked = s.lacked;
  st.lacked_ranges = collect_ranges(s.flags, mcomsize, s.lacked);
  // With 10 packets and 7 received, 3 are lacked; the ranges above come from the same map, so they
  // add up to the same number.
  st.lacked_packets = mcomsize - st.received;
  st.conflicts = s.conflicts;
  st.conflict_ranges = collect_ranges(s.conflict, mcomsize, s.conflicts);
  for (std::int32_t r = 0; r < st.conflict_ranges; ++r) st.conflict_packets += s.conflicts[r].packets();
  st.problems = s.problems;
  st.problems_kept = s.problems_kept;
  st.problem_count = s.problem_count;
  st.cells = s.cells;

  ++totals_.stretches;
  totals_.packets += mcomsize;
  totals_.received += st.received;
  totals_.lacked += st.lacked_packets;
  totals_.conflicts += st.conflict_packets;
  // `st` points into arrays that the next stretch overwrites, so a sink must copy what it wants to
  // keep.
  for (int k = 0; k < sink_count_; ++k) sinks_[k]->stretch(st);
}

// Past 64 the problem is dropped from this list only; callers have already counted it in the
// totals.
void Survey::keep_loose(const Problem& problem) {
  if (s_->loose_kept < kLooseProblems) s_->loose[s_->loose_kept++] = problem;
}

// Leaves an open stretch open. finish() has to follow, so that the stretch is handed over and this
// problem reaches the sinks' closing report.
void Survey::job_failed(const Outcome& outcome) {
  const int error = outcome.error;
  Problem& p = s_->problem;
  set_file(p, "file_info.txt");
  set_job_failure(p, outcome, s_->header, error);
  ++totals_.problems;
  keep_loose(p);
  for (int k = 0; k < sink_count_; ++k) sinks_[k]->problem(p);
}

const Header& Survey::header() const { return s_->header; }

void Survey::set_file(Problem& problem, const char* name) {
  cover::set_file(problem, s_->path, job_dir_, name);
}

void Survey::finish() {
  // Comes before the loop so that the totals given to the sinks include the last stretch.
  close_stretch();
  for (int k = 0; k < sink_count_; ++k) sinks_[k]->finished(totals_, s_->loose, s_->loose_kept);
}

}  // namespace imgrebuild::cover
