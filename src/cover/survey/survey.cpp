#include "cover/survey/survey.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/hash.h"
#include "base/line_reader.h"
#include "base/platform.h"
#include "dump/placement.h"

namespace imgrebuild::cover {
namespace {

constexpr std::int32_t kMax = kMaxPackets;
constexpr std::size_t kNameBytes = std::size_t{1} << 20;
constexpr std::int32_t kEntriesKept = 8;       // entries listed per stretch
constexpr std::int32_t kStretchProblems = 16;  // problems listed per stretch
constexpr std::int32_t kKeptProblems = 256;    // problems of stretches kept in all
constexpr std::int32_t kLooseProblems = 64;
constexpr std::int32_t kNotes = 64;
constexpr std::int32_t kSuppliersKept = 8;
constexpr std::int32_t kHashSlots = 2 * kMaxStretches;
constexpr std::int32_t kPendingKept = 256;  // held lines whose bytes are counted as pending
constexpr std::int32_t kMaxSources = std::int32_t{1} << 16;
constexpr std::size_t kSourcePathBytes = std::size_t{1} << 22;
constexpr std::size_t kCompareBlock = std::size_t{1} << 14;

// Whether the files at `a` and `b` hold the same bytes (false when either cannot be read),
// through `block_a` and `block_b` (kCompareBlock each), unbuffered: no stream buffer is taken.
bool same_content(const char* a, const char* b, std::uint8_t* block_a, std::uint8_t* block_b) {
  int error = 0;
  std::FILE* fa = open_regular_to_read(a, error);
  if (fa == nullptr) return false;
  std::FILE* fb = open_regular_to_read(b, error);
  if (fb == nullptr) {
    (void)std::fclose(fa);
    return false;
  }
  (void)std::setvbuf(fa, nullptr, _IONBF, 0);
  (void)std::setvbuf(fb, nullptr, _IONBF, 0);
  bool same = true;
  for (;;) {
    const std::size_t na = std::fread(block_a, 1, kCompareBlock, fa);
    const std::size_t nb = std::fread(block_b, 1, kCompareBlock, fb);
    if (na != nb || std::memcmp(block_a, block_b, na) != 0 || std::ferror(fa) != 0 ||
        std::ferror(fb) != 0) {
      same = false;
      break;
    }
    if (na < kCompareBlock) break;
  }
  (void)std::fclose(fa);
  (void)std::fclose(fb);
  return same;
}

// A hash of the first kCompareBlock bytes of the file at `path` (0 when it cannot be read),
// through `block`: files whose hashes differ hold different bytes, so that each file is read
// once for it however many others of its size there are.
std::uint64_t first_block_hash(const char* path, std::uint8_t* block) {
  int error = 0;
  std::FILE* f = open_regular_to_read(path, error);
  if (f == nullptr) return 0;
  (void)std::setvbuf(f, nullptr, _IONBF, 0);
  const std::size_t n = std::fread(block, 1, kCompareBlock, f);
  (void)std::fclose(f);
  return hash_bytes(kHashStart, block, n);  // a filter, which the whole comparison confirms
}

// The slot of the table where the search for the range of `e` begins.
std::uint32_t slot_of(const Entry& e) {
  std::uint64_t h = kHashStart;
  for (const std::int32_t v : {e.SSC, e.SP, e.ESC, e.EP}) h = hash_number(h, v);
  return static_cast<std::uint32_t>(h % kHashSlots);
}

}  // namespace

void SurveySink::job(const Header& /*header*/) {}
void SurveySink::problem(const Problem& /*problem*/) {}
void SurveySink::note(const Note& /*note*/) {}
void SurveySink::stretch(const Stretch& /*stretch*/) {}
void SurveySink::finished(const Findings& /*findings*/) {}

// The entries of one range, as the table keeps them.
struct StretchRecord {
  std::int32_t SSC, SP, ESC, EP;
  Range range;
  std::int32_t dumps;
  std::int32_t entries[kEntriesKept];
  const char* names[kEntriesKept];
  std::int32_t last_entry;
  std::int32_t problem_count;
  std::int32_t sources;  // the last of its dump files kept as sources, -1 for none
};

// A dump file whose copies count: its identity (FileIdentity's, kept without its initializers so
// that the table is not written before it is used), its path and who named it first. The sources
// of one stretch are linked from its last.
struct Source {
  std::uint64_t volume, index, size;
  std::uint64_t first_block;  // first_block_hash() of it, when first_block_known
  bool id_known, first_block_known;
  std::int32_t station, entry;
  const char* path;
  std::int32_t before;  // the stretch's source before it, -1 for none
};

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

// What judging one stretch builds, reused for each.
struct Judgement {
  std::uint8_t lacked_flags[kMax] = {};
  std::uint8_t conflict_flags[kMax] = {};
  PacketRange lacked[(kMax + 1) / 2] = {};
  PacketRange conflicts[(kMax + 1) / 2] = {};
  Cell cells[kMax] = {};
  std::int32_t suppliers[kSuppliersKept] = {};
  const Problem* problems[kStretchProblems] = {};
  std::uint8_t settled_flags[kMax] = {};
  PacketRange settled[(kMax + 1) / 2] = {};
  StationCounts stations[kMaxStations] = {};
};

struct Survey::State {
  Header header{};
  ImageAccount account;
  CurrentEntry now;

  // The large tables are left unwritten until used (each written before it is read): the
  // system zeroes a page at its first touch, a clearing here would touch every page twice.
  std::unique_ptr<StretchRecord[]> stretches{new StretchRecord[kMaxStretches]};
  std::int32_t stretches_used = 0;
  // Stretch index + 1 by hash of the range, 0 for none: zero-filled by calloc, which takes
  // fresh pages from the system for a block this large and need not clear them.
  std::unique_ptr<std::int32_t[], void (*)(void*)> hash{
      static_cast<std::int32_t*>(std::calloc(kHashSlots, sizeof(std::int32_t))), std::free};
  std::unique_ptr<char[]> names{new char[kNameBytes]};
  std::size_t names_used = 0;

  std::unique_ptr<Problem[]> kept{new Problem[kKeptProblems]};  // problems of stretches
  std::int32_t kept_used = 0;
  std::unique_ptr<Problem[]> loose{new Problem[kLooseProblems]};
  std::int32_t loose_kept = 0;
  std::unique_ptr<Note[]> notes{new Note[kNotes]};
  std::int32_t notes_kept = 0;
  Note note{};

  Judgement judgement;
  PayloadSpan pending[kPendingKept] = {};  // the packets of held lines
  std::int32_t pending_kept = 0;
  Totals read{};         // the totals of the reading, before the last finish() judged
  Problem failure{};     // the first job file not read whole
  bool failed = false;   // `failure` holds one
  bool refused = false;  // job_started() refused a station's header: job_failed() ignores it
  std::string path;      // a problem's file, joined, with room for any name a line can hold

  // The dump files whose copies count, and the packets of the entry being read that counted.
  std::unique_ptr<Source[]> sources{new Source[kMaxSources]};
  std::int32_t sources_used = 0;
  std::unique_ptr<char[]> source_paths{new char[kSourcePathBytes]};
  std::size_t source_paths_used = 0;
  std::unique_ptr<std::uint64_t[]> counted{new std::uint64_t[(kMax + 63) / 64]()};
  std::unique_ptr<std::uint8_t[]> blocks{new std::uint8_t[2 * kCompareBlock]};

  State() {
    if (!hash) throw std::bad_alloc();
  }
};

Survey::Survey(JobReader& reader, std::string_view job_dir)
    : reader_(&reader), first_reader_(&reader), job_dir_(job_dir), s_(new State) {
  s_->path.reserve(job_dir_.size() + 1 + kMaxLineChars + 1);  // a separator may come between
}

Survey::~Survey() = default;

void Survey::add_sink(SurveySink& sink) {
  assert(sink_count_ < 6);
  sinks_[sink_count_++] = &sink;
}

void Survey::reset() {
  State& s = *s_;
  s.account.reset();
  s.header = {};
  s.now = {};
  for (std::int32_t k = 0; k < s.stretches_used; ++k) {
    // Only the used slots of the hash table can be set: clear them by their ranges.
    const StretchRecord& r = s.stretches[k];
    Entry e{};
    e.SSC = r.SSC;
    e.SP = r.SP;
    e.ESC = r.ESC;
    e.EP = r.EP;
    for (std::uint32_t h = slot_of(e); s.hash[h] != 0; h = (h + 1) % kHashSlots) {
      s.hash[h] = 0;
    }
  }
  s.stretches_used = 0;
  s.names_used = 0;
  s.sources_used = 0;
  s.source_paths_used = 0;
  s.kept_used = 0;
  s.loose_kept = 0;
  s.notes_kept = 0;
  s.failed = false;
  s.refused = false;
  s.pending_kept = 0;
  started_ = false;
  unread_ = 0;
  totals_ = {};
  totals_.keep_conflicts = keep_conflicts_;
  if (stations_ != nullptr) {
    stations_->reset();
    totals_.station_count = stations_->count();
    // Room for the longest name was taken by use_stations().
    reader_ = first_reader_;
    job_dir_.assign(station_dirs_[0]);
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
    if (set_header_mismatch(p, header, s_->header,
                            station_dirs_ != nullptr ? station_dirs_[0] : "")) {
      set_file(p, "file_info.txt");
      record_failure(p);
      s_->refused = true;
      return {Failure::kImagesizeRange};
    }
  }
  if (stations_ != nullptr) stations_->begin_station(stations_->station(), header.imagesize);
  if (started_) return {};
  started_ = true;
  s_->header = header;
  for (int k = 0; k < sink_count_; ++k) sinks_[k]->job(header);
  return {};
}

void Survey::use_stations(Stations& stations, const char* const* dirs, std::size_t longest_dir) {
  stations_ = &stations;
  if (stations.count() > 1) s_->account.many_copies();
  station_dirs_ = dirs;
  job_dir_.reserve(longest_dir);
  s_->path.reserve(longest_dir + 1 + kMaxLineChars + 1);
  totals_.station_count = stations.count();
}

void Survey::begin_station(JobReader& reader, std::string_view job_dir, std::int32_t k) {
  reader_ = &reader;
  station_ = k;
  job_dir_.assign(job_dir.data(), job_dir.size());
  if (stations_ != nullptr) stations_->begin_station(k, s_->header.imagesize);
}

void Survey::entry_started(std::int32_t i) {
  CurrentEntry& now = s_->now;
  now.i = i;
  now.has_problem = false;
  now.skipped = 0;
}

std::int32_t Survey::stretch_of(const Entry& e, const Range& range) {
  State& s = *s_;
  std::uint32_t h = slot_of(e);
  for (; s.hash[h] != 0; h = (h + 1) % kHashSlots) {
    const StretchRecord& r = s.stretches[s.hash[h] - 1];
    if (r.SSC == e.SSC && r.SP == e.SP && r.ESC == e.ESC && r.EP == e.EP) return s.hash[h] - 1;
  }
  if (s.stretches_used == kMaxStretches) return -1;
  const std::int32_t slot = s.stretches_used++;
  s.hash[h] = slot + 1;
  StretchRecord& r = s.stretches[slot];
  r.SSC = e.SSC;
  r.SP = e.SP;
  r.ESC = e.ESC;
  r.EP = e.EP;
  r.range = range;
  r.dumps = 0;
  r.problem_count = 0;
  r.sources = -1;
  return slot;
}

void Survey::take_source(std::int32_t slot, const char* path) {
  State& s = *s_;
  CurrentEntry& now = s.now;
  StretchRecord& r = s.stretches[slot];
  FileIdentity id;
  const bool id_known = identify_file(path, id);
  // The same file again: its copies are counted already.
  for (std::int32_t q = r.sources; q >= 0; q = s.sources[q].before) {
    const Source& src = s.sources[q];
    const bool same = id_known && src.id_known ? src.volume == id.volume && src.index == id.index
                                               : std::strcmp(src.path, path) == 0;
    if (!same) continue;
    now.supplier.copy = false;
    if (src.station != station_) return;
    now.again = true;
    Note& n = s.note;
    n.kind = NoteKind::kNamedAgain;
    n.entry = now.i;
    n.earlier = src.entry;
    n.line = 0;
    n.count = 1;
    n.why = SkipReason::kTooFewValues;
    cover::set_file(n, s.path, job_dir_, now.entry->na);
    add_note(n);
    return;
  }
  // Another station's file that holds the same bytes: a copy of that file, not of the image.
  // (Two passes of one station may well give the same bytes, each a copy of its own.) Files of
  // different sizes are not read. Such a file is kept all the same, so that its station naming
  // it again is told.
  std::uint64_t first_block = 0;
  bool first_block_known = false;
  for (std::int32_t q = r.sources; q >= 0; q = s.sources[q].before) {
    Source& src = s.sources[q];
    if (src.station == station_ || (id_known && src.id_known && src.size != id.size)) continue;
    if (!first_block_known) {
      first_block = first_block_hash(path, s.blocks.get());
      first_block_known = true;
    }
    if (!src.first_block_known) {
      src.first_block = first_block_hash(src.path, s.blocks.get());
      src.first_block_known = true;
    }
    if (src.first_block != first_block) continue;
    if (same_content(src.path, path, s.blocks.get(), s.blocks.get() + kCompareBlock)) {
      now.supplier.copy = false;
      break;
    }
  }
  const std::size_t bytes = std::strlen(path) + 1;
  if (s.sources_used == kMaxSources || s.source_paths_used + bytes > kSourcePathBytes) return;
  char* const kept = s.source_paths.get() + s.source_paths_used;
  std::memcpy(kept, path, bytes);
  s.source_paths_used += bytes;
  s.sources[s.sources_used] = {id.volume,         id.index, id.size, first_block, id_known,
                               first_block_known, station_, now.i,   kept,        r.sources};
  r.sources = s.sources_used++;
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
    const std::int32_t slot = stretch_of(entry, range);
    if (slot >= 0) {
      StretchRecord& r = s.stretches[slot];
      now.supplier = {now.i, slot, r.dumps == 0, false, true};
      take_source(slot, reader_->path_of(entry.na));
      if (r.dumps < kEntriesKept) {
        r.entries[r.dumps] = now.i;
        r.names[r.dumps] = nullptr;
        const std::size_t name_bytes = std::strlen(entry.na) + 1;
        if (s.names_used + name_bytes <= kNameBytes) {
          std::memcpy(s.names.get() + s.names_used, entry.na, name_bytes);
          r.names[r.dumps] = s.names.get() + s.names_used;
          s.names_used += name_bytes;
        }
      }
      ++r.dumps;
      r.last_entry = now.i;
    } else {
      ++totals_.entries_left_out;
    }
  }
  if (stations_ != nullptr) stations_->entry(now.supplier.stretch, range.mcomsize, now.again);
  if (check_ != nullptr) check_->named(reader_->path_of(entry.na), entry.na);
}

Outcome Survey::dump_ahead(const char* path, const Range& range) {
  if (inputs_ != nullptr) inputs_->note_dump(path);
  if (check_ == nullptr) return {};
  return check_->may_read(s_->now.entry->na, path, reader_->dir().c_str(), range.mcomsize);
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
  if (stations_ != nullptr && !now.again) {
    const std::int64_t image_bytes =
        std::min<std::int64_t>(span.count, s_->header.imagesize - span.first);
    stations_->copy(now.supplier.stretch, PN, span.first, image_bytes, da.payload(), s_->account);
  }
  if (span.first + span.count <= now.range.limit) {
    s_->account.place(span.first, span.count, da.payload(), supplier);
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
  if (problem.stretch >= 0) {
    ++s.stretches[problem.stretch].problem_count;
    if (s.kept_used < kKeptProblems) s.kept[s.kept_used++] = problem;
  } else if (s.loose_kept < kLooseProblems) {
    s.loose[s.loose_kept++] = problem;
  }
}

void Survey::add_note(const Note& note) {
  State& s = *s_;
  ++totals_.notes;
  if (s.notes_kept < kNotes) s.notes[s.notes_kept++] = note;
  for (int k = 0; k < sink_count_; ++k) sinks_[k]->note(note);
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
      for (int k = 0; k < sink_count_; ++k) sinks_[k]->problem(p);
      return true;
    case Failure::kNotImageData:
      set_not_image_data(p, lines_read, outcome.detail);
      break;
    default:
      set_unreadable(p, outcome.error, outcome.detail);
      break;
  }
  now.has_problem = true;
  for (int k = 0; k < sink_count_; ++k) sinks_[k]->problem(p);
  return true;
}

void Survey::entry_finished(const Entry& /*entry*/) {
  State& s = *s_;
  CurrentEntry& now = s.now;
  s.account.cover(now.range.base, now.range.limit - now.range.base + 1);
  if (stations_ != nullptr) stations_->covered(now.range.base, now.range.limit);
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
  n.kind = NoteKind::kLastLineCut;
  n.entry = entry;
  n.earlier = -1;
  n.line = line;
  n.count = 1;
  n.why = SkipReason::kTooFewValues;
  n.pending = held;
  cover::set_file(n, s_->path, job_dir_, name);
}

void Survey::last_line_cut(std::int64_t line, bool held, std::int32_t PN) {
  State& s = *s_;
  CurrentEntry& now = s.now;
  set_cut_note(s.note, now.i, now.entry->na, line, held);
  const PayloadSpan span = payload_span(now.range, PN);
  retell(s.note, PN >= 0 && PN < now.range.mcomsize ? &span : nullptr);
}

void Survey::retell(const Note& note, const PayloadSpan* pending) {
  State& s = *s_;
  add_note(note);
  if (!note.pending) return;
  ++totals_.pending_lines;
  if (pending != nullptr && s.pending_kept < kPendingKept) s.pending[s.pending_kept++] = *pending;
}

void Survey::retell(const Problem& problem) {
  for (int k = 0; k < sink_count_; ++k) sinks_[k]->problem(problem);
}

const Supplier& Survey::supplier() const { return s_->now.supplier; }

void Survey::reopen() {
  State& s = *s_;
  totals_ = s.read;
  totals_.notes = 0;
  totals_.pending_lines = 0;
  s.notes_kept = 0;
  s.pending_kept = 0;
  for (int k = 0; k < sink_count_; ++k) sinks_[k]->job(s.header);
}

void Survey::read_on(std::int32_t i, const Range& range, const Supplier& supplier) {
  State& s = *s_;
  CurrentEntry& now = s.now;
  now.i = i;
  now.entry = nullptr;
  now.range = range;
  now.supplier = supplier;
  now.again = false;
  const auto counted_words =
      static_cast<std::size_t>((std::clamp<std::int64_t>(range.mcomsize, 0, kMax) + 63) / 64);
  std::fill(s.counted.get(), s.counted.get() + counted_words, std::uint64_t{0});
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
  if (!s_->failed) {
    s_->failure = p;
    s_->failed = true;
  }
  for (int k = 0; k < sink_count_; ++k) sinks_[k]->problem(p);
}

const Problem& Survey::header_failed(const Outcome& outcome) {
  Problem& p = s_->failure;
  p = Problem{};
  set_file(p, "file_info.txt");
  p.stretch = -1;
  set_job_failure(p, outcome, s_->header);
  ++totals_.problems;
  s_->failed = true;
  unread_ |= 1u;
  return p;
}

const Problem* Survey::failure() const { return s_->failed ? &s_->failure : nullptr; }

const Header& Survey::header() const { return s_->header; }
const ImageAccount& Survey::account() const { return s_->account; }

void Survey::set_file(Problem& problem, const char* name) {
  cover::set_file(problem, s_->path, job_dir_, name);
}

Cell Survey::judge_packet(Stretch& st, std::int64_t first_byte, std::int64_t end,
                          std::int64_t own_end, bool marked, const FirstPlacement* first,
                          std::int64_t placements, std::int64_t& at) {
  Judgement& j = s_->judgement;
  const unsigned states = marked ? s_->account.states_in(first_byte, end) : 0;
  const bool conflict = (states & ImageAccount::bit_of(ByteState::kConflict)) != 0;
  const bool lacked = (states & ImageAccount::bit_of(ByteState::kLacked)) != 0;
  bool other = false, later = false;
  while (at < placements && first[at].end() <= first_byte) ++at;
  for (std::int64_t q = at; q < placements && first[q].first < own_end; ++q) {
    const Supplier& who = first[q].supplier;
    if (who.past_pages) continue;
    if (who.stretch == st.index) {
      later |= !who.first_pass;
      continue;
    }
    other = true;
    bool known = false;
    for (std::int32_t n = 0; n < st.suppliers_kept; ++n) known |= j.suppliers[n] == who.entry;
    if (!known) {
      ++st.supplier_count;
      if (st.suppliers_kept < kSuppliersKept) j.suppliers[st.suppliers_kept++] = who.entry;
    }
  }
  if (conflict) return Cell::kConflict;
  if (lacked) return Cell::kLacked;
  return other ? Cell::kOtherEntry : later ? Cell::kLaterPass : Cell::kFirstPass;
}

// The stretch's first pass sent every packet: those it brought, and those lost in it that a
// later pass of the stretch brought or nothing did (a packet that another entry placed first, or
// one in conflict, tells nothing of it).
namespace {
void count_first_pass(Cell c, Totals& totals) {
  totals.first_pass_received += c == Cell::kFirstPass ? 1 : 0;
  totals.first_pass_sent +=
      c == Cell::kFirstPass || c == Cell::kLaterPass || c == Cell::kLacked ? 1 : 0;
}
}  // namespace

void Survey::judge(std::int32_t slot) {
  State& s = *s_;
  Judgement& j = s.judgement;
  const StretchRecord& r = s.stretches[slot];
  const ImageAccount& account = s.account;
  const std::int64_t imagesize = std::max<std::int64_t>(s.header.imagesize, 0);
  const auto mcomsize = static_cast<std::int32_t>(r.range.mcomsize);

  Stretch st{};
  st.index = slot;
  st.SSC = r.SSC;
  st.SP = r.SP;
  st.ESC = r.ESC;
  st.EP = r.EP;
  st.range = r.range;
  st.dumps = r.dumps;
  st.entries = r.entries;
  st.names = r.names;
  st.entries_kept = std::min(r.dumps, kEntriesKept);
  st.last_entry = r.last_entry;

  // The first placements over the stretch's own pages, walked along with its packets (whose
  // spans follow each other). The byte at `limit` that its last packet reaches is the first of
  // the next page: who placed it first says nothing of this stretch.
  std::int64_t placements = 0;
  const std::int64_t own_end = std::min(r.range.limit, imagesize);
  const FirstPlacement* const first = account.first_placements(r.range.base, own_end, placements);
  std::int64_t at = 0;
  // The packets' spans follow each other from `base`: one scan of the second bits over the
  // stretch finds the few packets that hold a lacked or conflicting byte, and only those are
  // looked at closer.
  const std::int64_t judged_end = std::min(r.range.limit + 1, imagesize);
  std::int64_t marked = account.next_lacked_or_conflict(r.range.base, judged_end);
  std::int32_t wanting = 0;
  for (std::int32_t k = 0; k < mcomsize; ++k) {
    const PayloadSpan span = payload_span(r.range, k);
    const std::int64_t end = std::min(span.first + span.count, imagesize);
    j.lacked_flags[k] = 0;
    j.conflict_flags[k] = 0;
    j.settled_flags[k] = 0;
    if (span.first >= end) {
      j.cells[k] = Cell::kPastImage;
      continue;
    }
    ++st.judged;
    const std::int64_t packet_end = end;
    const bool holds_marked = marked < packet_end;
    j.cells[k] = judge_packet(st, span.first, packet_end, std::min(packet_end, own_end),
                              holds_marked, first, placements, at);
    if (holds_marked) marked = account.next_lacked_or_conflict(packet_end, judged_end);
    j.lacked_flags[k] =
        j.cells[k] == Cell::kLacked ||
                (j.cells[k] == Cell::kConflict && account.any(ByteState::kLacked, span.first, end))
            ? 1
            : 0;
    j.conflict_flags[k] = j.cells[k] == Cell::kConflict ? 1 : 0;
    j.settled_flags[k] =
        static_cast<std::uint8_t>(j.conflict_flags[k] == 0 && account.any_settled(span.first, end));
    wanting += j.lacked_flags[k] | j.conflict_flags[k];  // neither: received
    count_first_pass(j.cells[k], totals_);
  }
  std::sort(j.suppliers, j.suppliers + st.suppliers_kept);
  st.suppliers = j.suppliers;
  st.lacked = j.lacked;
  st.lacked_ranges = collect_ranges(j.lacked_flags, mcomsize, j.lacked);
  for (std::int32_t q = 0; q < st.lacked_ranges; ++q) st.lacked_packets += j.lacked[q].packets();
  st.received = st.judged - wanting;
  st.conflicts = j.conflicts;
  st.conflict_ranges = collect_ranges(j.conflict_flags, mcomsize, j.conflicts);
  for (std::int32_t q = 0; q < st.conflict_ranges; ++q) {
    st.conflict_packets += j.conflicts[q].packets();
  }
  for (std::int32_t q = 0; q < s.kept_used && st.problems_kept < kStretchProblems; ++q) {
    if (s.kept[q].stretch == slot) j.problems[st.problems_kept++] = &s.kept[q];
  }
  st.problems = j.problems;
  st.problem_count = r.problem_count;
  st.cells = j.cells;
  st.settled = j.settled;
  st.settled_ranges = collect_ranges(j.settled_flags, mcomsize, j.settled);
  for (std::int32_t q = 0; q < st.settled_ranges; ++q) st.settled_packets += j.settled[q].packets();
  totals_.settled += st.settled_packets;
  if (stations_ != nullptr) {
    stations_->judge(slot, mcomsize, j.stations);
    st.station_count = stations_->count();
    st.stations = j.stations;
    st.station_dirs = station_dirs_;
    for (std::int32_t k = 0; k < st.station_count; ++k) totals_.stations[k].add(j.stations[k]);
  }

  ++totals_.stretches;
  totals_.packets += mcomsize;
  totals_.judged += st.judged;
  totals_.received += st.received;
  totals_.lacked += st.lacked_packets;
  totals_.conflicts += st.conflict_packets;
  for (int k = 0; k < sink_count_; ++k) sinks_[k]->stretch(st);
}

void Survey::finish() {
  State& s = *s_;
  s.read = totals_;
  s.account.finish_placing();
  s.account.settle(keep_conflicts_);
  if (checksum_ != nullptr) {
    totals_.check = checksum_->check(s.account, std::max<std::int64_t>(s.header.imagesize, 0),
                                     totals_.settled_by_checksum);
  }
  for (std::int32_t slot = 0; slot < s.stretches_used; ++slot) judge(slot);
  totals_.bytes = s.account.count(s.header.imagesize);
  totals_.job_read = started_ && !s.failed;
  // The bytes of held lines that no other packet placed; a byte two of them would place is
  // counted once.
  for (std::int32_t k = 0; k < s.pending_kept; ++k) {
    const PayloadSpan& span = s.pending[k];
    const std::int64_t end = std::min<std::int64_t>(span.first + span.count, s.header.imagesize);
    for (std::int64_t p = span.first; p < end; ++p) {
      bool seen = false;
      for (std::int32_t j = 0; j < k && !seen; ++j) {
        seen = p >= s.pending[j].first && p < s.pending[j].first + s.pending[j].count;
      }
      if (!seen && s.account.state(p) == ByteState::kLacked) ++totals_.pending_bytes;
    }
  }
  const Findings findings{
      s.header,      totals_,       s.account,
      s.loose.get(), s.loose_kept,  s.notes.get(),
      s.notes_kept,  station_dirs_, checksum_ != nullptr ? &checksum_->expected() : nullptr,
      failure()};
  for (int k = 0; k < sink_count_; ++k) sinks_[k]->finished(findings);
}

}  // namespace imgrebuild::cover
