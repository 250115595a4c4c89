#include "cover/survey/read_on.h"

#include <cstring>

namespace imgrebuild::cover {

// What an entry of the last survey needs to read on.
struct ReadOn::Read {
  Range range;
  Supplier supplier;
  DumpPlace stop;
  std::int32_t log;  // its dump file in the input log, -1 for none
  std::size_t name_at;
  bool named;      // its name is kept at name_at
  bool resumable;  // read on from `stop`
  bool held;       // a line held back from there
};

// A problem (`told_.problems[problem]`) or a note as the survey told it, and a held line's span.
struct ReadOn::Event {
  bool is_note;
  std::int32_t entry;
  std::int32_t problem;
  bool span_known;
  PayloadSpan span;
  Note note;
};

namespace {

constexpr std::size_t kNameBytes = std::size_t{1} << 22;

// Whether a copy of `value` more at `p` changes nothing but the copies counted there, wherever
// it comes in the order of placements: every placement there had that value.
bool only_a_copy_more(const ImageAccount& account, std::int64_t p, std::uint8_t value) {
  return account.state(p) == ByteState::kReceived && !account.settled(p) &&
         account.value(p) == value;
}

}  // namespace

// A packet of the entry read on is placed as a reading in job order would place it when no
// packet placed any of its bytes before; or but the first byte of the range's first packet
// (which the last packet of the range before reaches past its pages) and the byte past the
// range's pages that its last packet reaches, each placed with the same value: one copy more,
// and no judging looks at who placed a byte past an entry's pages first.
bool ReadOn::places_as_in_order(std::int32_t PN, const PacketValues& da) const {
  const ImageAccount& account = survey_.account();
  const PayloadSpan span = payload_span(now_.range, PN);
  const std::uint8_t* const bytes = da.payload();
  std::int64_t from = span.first;
  std::int64_t to = span.first + span.count;
  if (PN == 0 && only_a_copy_more(account, from, bytes[0])) ++from;
  if (to - 1 == now_.range.limit && to - 1 >= from &&
      only_a_copy_more(account, to - 1, bytes[span.count - 1])) {
    --to;
  }
  const unsigned placed =
      ImageAccount::bit_of(ByteState::kReceived) | ImageAccount::bit_of(ByteState::kConflict);
  return from >= to || (account.states_in(from, to) & placed) == 0;
}

ReadOn::ReadOn(Survey& survey, JobReader& reader, InputLog& inputs)
    : survey_(survey),
      reader_(reader),
      inputs_(inputs),
      reads_(new Read[kMaxEntries]),
      names_(new char[kNameBytes]),
      told_{std::unique_ptr<Event[]>(new Event[kMaxEvents]), 0,
            std::unique_ptr<Problem[]>(new Problem[kMaxProblems])},
      cut_note_(new Note) {
  survey.add_sink(*this);
}

ReadOn::~ReadOn() = default;

void ReadOn::clear() {
  names_used_ = 0;
  told_.count = 0;
  entries_ = 0;
  now_.entry = -1;
  usable_ = true;
  reading_on_ = false;
  now_.span_known = false;
}

void ReadOn::header_value(int number, std::int32_t value) { survey_.header_value(number, value); }

Outcome ReadOn::job_started(const Header& header) { return survey_.job_started(header); }

void ReadOn::entry_started(std::int32_t i) {
  now_.entry = i;
  now_.failed = false;
  if (i >= kMaxEntries) usable_ = false;
  survey_.entry_started(i);
}

void ReadOn::entry_read(const Entry& entry, const Range& range) {
  survey_.entry_read(entry, range);
  now_.range = range;
  if (now_.entry >= kMaxEntries) return;
  entries_ = now_.entry + 1;
  Read& r = reads_[now_.entry];
  r = {range, survey_.supplier(), {}, -1, names_used_, false, false, false};
  const std::size_t bytes = std::strlen(entry.na) + 1;
  if (bytes <= kNameBytes - names_used_) {
    std::memcpy(names_.get() + names_used_, entry.na, bytes);
    names_used_ += bytes;
    r.named = true;
  }
}

Outcome ReadOn::dump_ahead(const char* path, const Range& range) {
  const std::int32_t before = inputs_.noted();
  const Outcome o = survey_.dump_ahead(path, range);
  if (now_.entry < kMaxEntries && inputs_.noted() == before + 1) reads_[now_.entry].log = before;
  return o;
}

void ReadOn::packet(std::int32_t PN, const PacketValues& da) {
  if (reading_on_) {
    now_.wrong = now_.wrong || !places_as_in_order(PN, da);
    if (now_.wrong) return;
  }
  survey_.packet(PN, da);
}

void ReadOn::packet_ahead(std::int32_t PN) { survey_.packet_ahead(PN); }

void ReadOn::line_skipped(std::int64_t line, SkipReason why) {
  if (reading_on_) {
    now_.wrong = true;  // the entry's note of its skipped lines would change
    return;
  }
  survey_.line_skipped(line, why);
}

void ReadOn::last_line_cut(std::int64_t line, bool held, std::int32_t PN) {
  now_.span_known = held && PN >= 0 && PN < now_.range.mcomsize;
  if (now_.span_known) now_.span = payload_span(now_.range, PN);
  if (!reading_on_) {
    survey_.last_line_cut(line, held, PN);
    return;
  }
  const Read& r = reads_[now_.entry];
  now_.cut = true;
  survey_.set_cut_note(*cut_note_, now_.entry, names_.get() + r.name_at, line, held);
}

bool ReadOn::entry_failed(const Outcome& outcome, std::int64_t lines_read) {
  now_.failed = true;
  return survey_.entry_failed(outcome, lines_read);
}

void ReadOn::entry_finished(const Entry& entry) {
  survey_.entry_finished(entry);
  if (now_.entry >= kMaxEntries) return;
  Read& r = reads_[now_.entry];
  if (now_.failed || r.log < 0) return;
  r.stop = reader_.dump_stop();
  r.resumable = r.named && reader_.dump_resumable();
  r.held = r.stop.offset < reader_.dump_bytes_read();
  inputs_.read_to(r.log, static_cast<std::uint64_t>(reader_.dump_bytes_read()));
}

void ReadOn::lines_past_numfile(std::int64_t first_line, std::int64_t count) {
  survey_.lines_past_numfile(first_line, count);
}

ReadOn::Event* ReadOn::insert_event(std::int32_t at) {
  if (told_.count == kMaxEvents) {
    usable_ = false;
    return nullptr;
  }
  for (std::int32_t k = told_.count; k > at; --k) told_.events[k] = told_.events[k - 1];
  ++told_.count;
  return &told_.events[at];
}

void ReadOn::problem(const Problem& problem) {
  if (reading_on_) return;  // told again
  std::int32_t kept = 0;
  for (std::int32_t k = 0; k < told_.count; ++k) kept += told_.events[k].is_note ? 0 : 1;
  if (kept == kMaxProblems) {
    usable_ = false;
    return;
  }
  Event* e = insert_event(told_.count);
  if (e == nullptr) return;
  told_.problems[kept] = problem;
  e->is_note = false;
  e->entry = problem.entry;
  e->problem = kept;
  e->span_known = false;
}

void ReadOn::note(const Note& note) {
  if (reading_on_) return;
  Event* e = insert_event(told_.count);
  if (e == nullptr) return;
  e->is_note = true;
  e->entry = note.entry;
  e->problem = -1;
  e->span_known = note.pending && now_.span_known;
  e->span = now_.span;
  e->note = note;
  now_.span_known = false;
}

bool ReadOn::renote_cut(std::int32_t i, const Note* cut) {
  // Entry i's notes stand after those of the entries before it and before those after it, and
  // the note of its last line before that of its skipped lines.
  std::int32_t at = 0;
  while (at < told_.count && told_.events[at].entry >= 0 && told_.events[at].entry < i) ++at;
  while (at < told_.count && told_.events[at].entry == i &&
         !(told_.events[at].is_note && (told_.events[at].note.kind == NoteKind::kLastLineCut ||
                                        told_.events[at].note.kind == NoteKind::kLinesSkipped))) {
    ++at;
  }
  const bool there = at < told_.count && told_.events[at].entry == i && told_.events[at].is_note &&
                     told_.events[at].note.kind == NoteKind::kLastLineCut;
  if (cut == nullptr) {
    if (!there) return true;
    for (std::int32_t k = at; k + 1 < told_.count; ++k) told_.events[k] = told_.events[k + 1];
    --told_.count;
    return true;
  }
  Event* e = there ? &told_.events[at] : insert_event(at);
  if (e == nullptr) return false;
  e->is_note = true;
  e->entry = i;
  e->problem = -1;
  e->span_known = cut->pending && now_.span_known;
  e->span = now_.span;
  e->note = *cut;
  return true;
}

bool ReadOn::read_on_entry(std::int32_t i) {
  Read& r = reads_[i];
  now_.entry = i;
  now_.range = r.range;
  now_.wrong = now_.cut = now_.span_known = false;
  survey_.read_on(i, r.range, r.supplier);
  const Outcome o = reader_.read_on(inputs_.path(r.log), r.range, r.stop, *this);
  if (o.failed() || now_.wrong) return false;
  r.stop = reader_.dump_stop();
  r.resumable = reader_.dump_resumable();
  r.held = r.stop.offset < reader_.dump_bytes_read();
  inputs_.read_to(r.log, static_cast<std::uint64_t>(reader_.dump_bytes_read()));
  return renote_cut(i, now_.cut ? cut_note_.get() : nullptr);
}

bool ReadOn::read_on() {
  if (!usable_ || !survey_.totals().job_read || survey_.account().attribution_lost() > 0 ||
      !inputs_.unchanged_but_growth()) {
    return false;
  }
  for (std::int32_t i = 0; i < entries_; ++i) {
    const Read& r = reads_[i];
    if (r.log >= 0 && (r.held || inputs_.grown(r.log)) && !r.resumable) return false;
  }
  reading_on_ = true;
  reader_.forget_held();
  bool ok = true;
  for (std::int32_t i = 0; i < entries_ && ok; ++i) {
    const Read& r = reads_[i];
    if (r.log >= 0 && (r.held || inputs_.grown(r.log))) ok = read_on_entry(i);
  }
  ok = ok && survey_.account().attribution_lost() == 0;
  // The reports hear of nothing before the reading went well.
  if (ok) survey_.reopen();
  for (std::int32_t k = 0; k < told_.count && ok; ++k) {
    const Event& e = told_.events[k];
    if (e.is_note) {
      survey_.retell(e.note, e.span_known ? &e.span : nullptr);
    } else {
      survey_.retell(told_.problems[e.problem]);
    }
  }
  reading_on_ = false;
  usable_ = ok;
  return ok;
}

}  // namespace imgrebuild::cover
