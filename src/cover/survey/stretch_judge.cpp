#include "cover/survey/stretch_judge.h"

#include <algorithm>

#include "dump/placement.h"

namespace imgrebuild::cover {
namespace {

constexpr std::int32_t kMax = kMaxPackets;
constexpr std::int32_t kSuppliersListed = 8;
constexpr std::int32_t kProblemsListed = 16;

// Image positions first to end - 1.
struct Bytes {
  std::int64_t first;
  std::int64_t end;
};

// The other entries that placed first some bytes of a stretch: the first of them and how many.
class Suppliers {
 public:
  void note(std::int32_t entry) {
    bool known = false;
    for (std::int32_t n = 0; n < listed_; ++n) known |= entries_[n] == entry;
    if (known) return;
    ++count_;
    if (listed_ < kSuppliersListed) entries_[listed_++] = entry;
  }
  // Those listed in ascending order.
  Listed<std::int32_t> sorted() {
    std::sort(entries_, entries_ + listed_);
    return {{entries_, listed_}, count_};
  }

 private:
  std::int32_t entries_[kSuppliersListed] = {};
  std::int32_t listed_ = 0;
  std::int32_t count_ = 0;
};

// Who placed first the bytes of a stretch's own pages, walked along its packets (whose spans
// follow each other). The byte at `limit` that its last packet reaches is the first of the next
// page: who placed it first says nothing of this stretch.
class FirstPlacers {
 public:
  // Whether some of a packet's bytes were placed first by another entry, or by a later pass of
  // the stretch.
  struct Origin {
    bool other = false;
    bool later = false;
  };

  FirstPlacers(const ImageAccount& account, std::int32_t slot, Bytes own)
      : first_(account.first_placements(own.first, own.end, count_)), slot_(slot) {}

  // The origin of `bytes`, those below `own_end` looked at, the entries of other ranges among
  // them noted in `suppliers`; packets are asked in ascending order.
  Origin of(Bytes bytes, std::int64_t own_end, Suppliers& suppliers) {
    Origin o;
    while (at_ < count_ && first_[at_].end() <= bytes.first) ++at_;
    for (std::int64_t q = at_; q < count_ && first_[q].first < own_end; ++q) {
      const Supplier& who = first_[q].supplier;
      if (who.past_pages) continue;
      if (who.stretch == slot_) {
        o.later |= !who.first_pass;
        continue;
      }
      o.other = true;
      suppliers.note(who.entry);
    }
    return o;
  }

 private:
  std::int64_t count_ = 0;
  const FirstPlacement* first_;
  std::int64_t at_ = 0;
  std::int32_t slot_;
};

Cell cell_of(unsigned states, FirstPlacers::Origin origin) {
  if ((states & ImageAccount::bit_of(ByteState::kConflict)) != 0) return Cell::kConflict;
  if ((states & ImageAccount::bit_of(ByteState::kLacked)) != 0) return Cell::kLacked;
  if (origin.other) return Cell::kOtherEntry;
  return origin.later ? Cell::kLaterPass : Cell::kFirstPass;
}

// The stretch's first pass sent every packet: those it brought, and those lost in it that a
// later pass of the stretch brought or nothing did (a packet that another entry placed first, or
// one in conflict, tells nothing of it).
void count_first_pass(Cell c, Totals& totals) {
  totals.first_pass.received += c == Cell::kFirstPass ? 1 : 0;
  totals.first_pass.sent +=
      c == Cell::kFirstPass || c == Cell::kLaterPass || c == Cell::kLacked ? 1 : 0;
}

}  // namespace

// What judging one stretch builds, reused for each.
struct StretchJudge::Room {
  StretchVerdict verdict;
  Cell cells[kMax] = {};
  PacketRange lacked[(kMax + 1) / 2] = {};
  PacketRange conflicts[(kMax + 1) / 2] = {};
  PacketRange settled[(kMax + 1) / 2] = {};
  Suppliers suppliers;
  const Problem* problems[kProblemsListed] = {};
  StationCounts stations[kMaxStations] = {};
};

StretchJudge::StretchJudge(const ImageAccount& account, const ProblemBook& problems,
                           const StationFeed& stations, const Header& header)
    : account_(account),
      problems_(problems),
      stations_(stations),
      header_(header),
      room_(new Room) {}

StretchJudge::~StretchJudge() = default;

void StretchJudge::judge_packets(const StretchRecord& r, Totals& totals) {
  Room& m = *room_;
  StretchVerdict& v = m.verdict;
  const std::int64_t imagesize = std::max<std::int64_t>(header_.imagesize, 0);
  const std::int64_t own_end = std::min(r.derived.limit, imagesize);
  FirstPlacers placers(account_, v.index, {r.derived.base, own_end});
  // The packets' spans follow each other from `base`: one scan of the second bits over the
  // stretch finds the few packets that hold a lacked or conflicting byte, and only those are
  // looked at closer.
  const std::int64_t judged_end = std::min(r.derived.limit + 1, imagesize);
  std::int64_t marked = account_.next_lacked_or_conflict(r.derived.base, judged_end);
  PacketRuns lacked(m.lacked), conflicts(m.conflicts), settled(m.settled);
  const auto mcomsize = static_cast<std::int32_t>(r.derived.mcomsize);
  for (std::int32_t k = 0; k < mcomsize; ++k) {
    const PayloadSpan span = payload_span(r.derived, k);
    const Bytes bytes{span.first, std::min(span.first + span.count, imagesize)};
    if (bytes.first >= bytes.end) {
      m.cells[k] = Cell::kPastImage;
      continue;
    }
    ++v.judged;
    const bool holds_marked = marked < bytes.end;
    const unsigned states = holds_marked ? account_.states_in(bytes.first, bytes.end) : 0;
    const Cell cell = cell_of(states, placers.of(bytes, std::min(bytes.end, own_end), m.suppliers));
    m.cells[k] = cell;
    if (holds_marked) marked = account_.next_lacked_or_conflict(bytes.end, judged_end);
    const bool conflict = cell == Cell::kConflict;
    const bool lack = cell == Cell::kLacked ||
                      (conflict && account_.any(ByteState::kLacked, bytes.first, bytes.end));
    if (lack) lacked.add(k);
    if (conflict) conflicts.add(k);
    if (!conflict && account_.any_settled(bytes.first, bytes.end)) settled.add(k);
    v.received += lack || conflict ? 0 : 1;
    count_first_pass(cell, totals);
  }
  v.cells = {m.cells, mcomsize};
  v.lacked = lacked.set();
  v.conflicts = conflicts.set();
  v.copies.settled = settled.set();
  v.suppliers = m.suppliers.sorted();
}

const StretchVerdict& StretchJudge::judge(std::int32_t slot, const StretchRecord& r,
                                          Totals& totals) {
  Room& m = *room_;
  StretchVerdict& v = m.verdict;
  v = StretchVerdict{};
  m.suppliers = Suppliers{};
  v.index = slot;
  v.range = r.range;
  v.derived = r.derived;
  v.entries = {{r.entries, r.listed()}, r.dumps, r.last_entry};
  judge_packets(r, totals);
  v.problems = {{m.problems, problems_.of_stretch(slot, m.problems, kProblemsListed)},
                r.problem_count};
  stations_.judge(slot, r.derived.mcomsize, m.stations, v.copies);
  for (std::int32_t k = 0; k < v.copies.stations.size(); ++k) {
    totals.stations.parts[k].add(v.copies.stations[k]);
  }

  ++totals.stretches;
  totals.packets.count += r.derived.mcomsize;
  totals.packets.judged += v.judged;
  totals.packets.received += v.received;
  totals.packets.lacked += v.lacked.packets;
  totals.packets.conflicts += v.conflicts.packets;
  totals.packets.settled += v.copies.settled.packets;
  return v;
}

}  // namespace imgrebuild::cover
