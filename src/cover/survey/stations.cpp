#include "cover/survey/stations.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "entry/entry.h"

namespace imgrebuild::cover {
namespace {

constexpr std::int64_t kNotKept = -1;
static_assert(kMaxStations <= 64, "a packet's holders take one 64-bit word");

constexpr std::size_t sized(std::int64_t n, std::int32_t stations) {
  return static_cast<std::size_t>(n) * static_cast<std::size_t>(stations);
}

}  // namespace

// A kept packet: the list of its other values (the copies equal to the first are those that no
// other value counts), and how many copies it has in all. The first copy's bytes are the first
// values that the account keeps of its positions, unless that copy disagreed with an earlier
// placement there (of another stretch's packet): then they are kept here as a value of their
// own, as they are too once the packet has other values, for the vote. Its copies by station
// lie beside it (Kept::tallies, widened in Wide).
struct Stations::Packet {
  std::uint32_t all;        // every copy, of every station
  std::int32_t first;       // its first image position
  std::int32_t variants;    // the first of its other values, 0 for none
  std::int32_t first_kept;  // the value that holds the first copy's bytes, 0 for none
  std::int32_t wide;        // its widened counts + 1, 0 for none
  std::uint8_t len;         // image bytes, 0 until a copy placed some
  bool overflow;            // a value or a count found no room: some copies are not kept
};

// Another value of a packet, and how many copies of it came (by station in Values::copies).
struct Stations::Variant {
  std::int32_t next;  // the packet's next value, 0 for none
  std::uint32_t copies;
  std::uint8_t bytes[kPayloadBytes];
};

struct Stations::StretchRecord {
  std::int64_t base;  // its packet 0 in Kept::packets, or kNotKept
  std::int64_t mcomsize;
};

// A station's dump files and copies of one stretch.
struct Stations::StationRow {
  std::int64_t dumps;
  std::int64_t copies;
};

Stations::Kept::Kept(std::int32_t stations)
    : packets(kMaxPacketsKept),
      holders(kMaxPacketsKept),
      differs(kMaxPacketsKept),
      tallies(sized(kMaxPacketsKept, stations)) {}

Stations::Stations(std::int32_t stations, std::int32_t requests_station)
    : count_(std::clamp(stations, 1, kMaxStations)),
      requests_station_(requests_station),
      kept_(count_),
      wide_{std::unique_ptr<std::uint32_t[]>(new std::uint32_t[sized(kMaxWide, count_)])},
      values_{std::unique_ptr<Variant[]>(new Variant[kMaxVariants]),
              std::unique_ptr<std::uint32_t[]>(new std::uint32_t[sized(kMaxVariants, count_)]), 1,
              std::unique_ptr<std::int32_t[]>(new std::int32_t[kMaxVariants]), 0},
      stretches_{std::unique_ptr<StretchRecord[]>(new StretchRecord[kMaxStretches]),
                 std::unique_ptr<StationRow[]>(new StationRow[sized(kMaxStretches, count_)]),
                 std::unique_ptr<bool[]>(new bool[kMaxStretches]()), 0},
      requests_pages_{std::unique_ptr<std::uint8_t[]>(
                          requests_station >= 0 ? new std::uint8_t[kImagePages]() : nullptr),
                      0, 0} {
  // Packets live in zero-filled memory that no constructor runs on: all zeros is a packet that
  // no copy has reached.
  static_assert(std::is_trivially_default_constructible_v<Packet> &&
                std::is_trivially_destructible_v<Packet>);
}

Stations::~Stations() = default;

void Stations::reset() {
  // A packet lies in a stretch seen by the last reading, and in no other: the first
  // kept_.used are all there is to clear, back to the zeros of a packet no copy reached.
  const auto used = static_cast<std::size_t>(kept_.used);
  std::memset(static_cast<void*>(kept_.packets.at), 0, used * sizeof(Packet));
  std::memset(kept_.holders.at, 0, used * sizeof(std::uint64_t));
  std::memset(kept_.differs.at, 0, used);
  std::memset(kept_.tallies.at, 0, sized(kept_.used, count_));
  kept_.used = 0;
  wide_.used = 0;  // each is set anew as it is taken
  std::fill(stretches_.seen.get(), stretches_.seen.get() + stretches_.end, false);
  stretches_.end = 0;
  if (requests_pages_.of != nullptr)
    std::fill(requests_pages_.of.get() + requests_pages_.first,
              requests_pages_.of.get() + requests_pages_.end, 0);
  requests_pages_.first = requests_pages_.end = 0;
  values_.used = 1;  // each is set anew as it is taken
  values_.disagreeing_count = 0;
  not_kept_.packets = not_kept_.copies = 0;
  station_ = 0;
  imagesize_ = 0;
}

void Stations::begin_station(std::int32_t k, std::int64_t imagesize) {
  station_ = std::clamp(k, 0, count_ - 1);
  imagesize_ = imagesize;
}

void Stations::entry(std::int32_t stretch, std::int64_t mcomsize, bool again) {
  if (stretch < 0 || stretch >= kMaxStretches) return;
  StretchRecord& r = stretches_.records[stretch];
  StationRow* const rows = &stretches_.rows[sized(stretch, count_)];
  if (!stretches_.seen[stretch]) {
    stretches_.seen[stretch] = true;
    stretches_.end = std::max(stretches_.end, stretch + 1);
    std::fill(rows, rows + count_, StationRow{0, 0});
    r.mcomsize = mcomsize;
    if (kept_.used + mcomsize <= kMaxPacketsKept) {
      r.base = kept_.used;
      kept_.used += mcomsize;
    } else {
      r.base = kNotKept;
      not_kept_.packets += mcomsize;
    }
  }
  if (!again) ++rows[station_].dumps;
}

void Stations::covered(std::int64_t first, std::int64_t end) {
  if (station_ != requests_station_ || requests_pages_.of == nullptr || end <= first) return;
  const std::int64_t last = std::min((end - 1) / kPageBytes, kImagePages - 1);
  const std::int64_t from = std::max<std::int64_t>(first, 0) / kPageBytes;
  if (from > last) return;
  if (requests_pages_.first == requests_pages_.end)
    requests_pages_.first = requests_pages_.end = from;
  requests_pages_.first = std::min(requests_pages_.first, from);
  requests_pages_.end = std::max(requests_pages_.end, last + 1);
  for (std::int64_t page = from; page <= last; ++page) requests_pages_.of[page] = 1;
}

bool Stations::page_of_requests_station(std::int64_t page) const {
  return requests_pages_.of == nullptr ||
         (page >= 0 && page < kImagePages && requests_pages_.of[page] != 0);
}

std::int32_t Stations::keep_value(const std::uint8_t* bytes, std::size_t size) {
  const std::int32_t n = values_.used++;
  Variant& v = values_.of[n];
  v.next = 0;
  v.copies = 0;
  std::uint32_t* const by_station = &values_.copies[sized(n, count_)];
  std::fill(by_station, by_station + count_, 0u);
  std::memcpy(v.bytes, bytes, size);
  return n;
}

bool Stations::count_copy(Packet& p, std::int64_t k) {
  if (p.wide != 0) {
    ++wide_.counts[sized(p.wide - 1, count_) + static_cast<std::size_t>(station_)];
    return true;
  }
  std::uint8_t* const tallies = &kept_.tallies[sized(k, count_)];
  if (tallies[station_] < 255) {
    ++tallies[station_];
    return true;
  }
  // The 256th copy of one station: every station's count of the packet moves to wider ones.
  if (wide_.used == kMaxWide) return false;
  p.wide = ++wide_.used;
  std::uint32_t* const wide = &wide_.counts[sized(p.wide - 1, count_)];
  for (std::int32_t s = 0; s < count_; ++s) wide[s] = tallies[s];
  ++wide[station_];
  return true;
}

std::uint32_t Stations::copies_of(const Packet& p, std::int64_t k, std::int32_t s) const {
  if (p.wide != 0) return wide_.counts[sized(p.wide - 1, count_) + static_cast<std::size_t>(s)];
  return kept_.tallies[sized(k, count_) + static_cast<std::size_t>(s)];
}

void Stations::lose_copies(Packet& p, std::int64_t k) {
  if (!p.overflow) ++not_kept_.copies;
  p.overflow = true;
  kept_.differs[k] = 1;
}

bool Stations::copy(std::int32_t stretch, std::int32_t PN, std::int64_t first, std::int64_t count,
                    const std::uint8_t* bytes, const ImageAccount& account) {
  if (stretch < 0 || stretch >= kMaxStretches || !stretches_.seen[stretch]) return false;
  const StretchRecord& r = stretches_.records[stretch];
  ++stretches_.rows[sized(stretch, count_) + static_cast<std::size_t>(station_)].copies;
  if (r.base < 0 || PN < 0 || PN >= r.mcomsize || count <= 0) return false;
  const std::int64_t k = r.base + PN;
  Packet& p = kept_.packets[k];
  const auto size = static_cast<std::size_t>(count);
  ++p.all;
  kept_.holders[k] |= std::uint64_t{1} << station_;
  if (!count_copy(p, k)) lose_copies(p, k);
  if (p.len == 0) {
    p.first = static_cast<std::int32_t>(first);
    p.len = static_cast<std::uint8_t>(count);
    // Placed over another packet's different bytes, this copy leaves no first values of its
    // own in the account.
    if (!account.placing_agrees(first, count, bytes)) {
      if (values_.used < kMaxVariants) {
        p.first_kept = keep_value(bytes, size);
      } else {
        lose_copies(p, k);
      }
    }
    return false;
  }
  if (p.overflow) return false;  // no majority any more: nothing to compare with
  // Where no copy differed yet, the account's values are the first values: one look.
  const bool agreeing = p.first_kept == 0 && account.values_are(p.first, count, bytes);
  const bool same =
      agreeing || (p.first_kept != 0 ? std::memcmp(values_.of[p.first_kept].bytes, bytes, size) == 0
                                     : account.first_values_are(p.first, count, bytes));
  if (!same) add_value(p, k, bytes, size, account);
  return agreeing;
}

// A copy of kept packet number `k` (`p`) that differs from its first: one more of a value met
// before, or a new value where there is room.
void Stations::add_value(Packet& p, std::int64_t k, const std::uint8_t* bytes, std::size_t size,
                         const ImageAccount& account) {
  const auto count = static_cast<std::int64_t>(size);
  std::int32_t* link = &p.variants;
  for (; *link != 0; link = &values_.of[*link].next) {
    Variant& v = values_.of[*link];
    if (std::memcmp(v.bytes, bytes, size) == 0) {
      ++v.copies;
      ++values_.copies[sized(*link, count_) + static_cast<std::size_t>(station_)];
      return;
    }
  }
  kept_.differs[k] = 1;
  // Room for this value, and for the first copy's bytes unless they are kept already.
  const std::int32_t room = p.first_kept != 0 ? 1 : 2;
  if (kMaxVariants - values_.used < room) {
    lose_copies(p, k);  // counted in `all` only: the packet has no majority
    return;
  }
  if (p.first_kept == 0) {
    std::uint8_t first_copy[kPayloadBytes];
    account.copy_first_values(p.first, count, first_copy);
    p.first_kept = keep_value(first_copy, size);
  }
  if (p.variants == 0)
    values_.disagreeing[values_.disagreeing_count++] = static_cast<std::int32_t>(k);
  const std::int32_t n = keep_value(bytes, size);
  values_.of[n].copies = 1;
  values_.copies[sized(n, count_) + static_cast<std::size_t>(station_)] = 1;
  *link = n;
}

std::int32_t Stations::majority(const Packet& p) const {
  if (p.overflow) return -1;
  const std::uint64_t all = p.all;
  std::uint64_t others = 0;
  for (std::int32_t n = p.variants; n != 0; n = values_.of[n].next) {
    const std::uint64_t copies = values_.of[n].copies;
    if (2 * copies > all) return n;
    others += copies;
  }
  return 2 * (all - others) > all ? 0 : -1;
}

std::uint32_t Stations::first_copies(const Packet& p, std::int64_t k, std::int32_t s) const {
  std::uint32_t copies = copies_of(p, k, s);
  for (std::int32_t n = p.variants; n != 0; n = values_.of[n].next) {
    copies -= values_.copies[sized(n, count_) + static_cast<std::size_t>(s)];
  }
  return copies;
}

void Stations::judge(std::int32_t stretch, std::int64_t mcomsize, StationCounts* counts) const {
  for (std::int32_t s = 0; s < count_; ++s) counts[s] = {};
  if (stretch < 0 || stretch >= kMaxStretches || !stretches_.seen[stretch]) return;
  const StretchRecord& r = stretches_.records[stretch];
  const StationRow* const rows = &stretches_.rows[sized(stretch, count_)];
  for (std::int32_t s = 0; s < count_; ++s) {
    counts[s].dumps = rows[s].dumps;
    counts[s].copies = rows[s].copies;
  }
  if (r.base < 0) return;
  // Most packets' copies are all alike: their holders alone give their counts.
  std::int64_t received[kMaxStations] = {}, only[kMaxStations] = {};
  for (std::int64_t k = r.base; k < r.base + std::min(mcomsize, r.mcomsize); ++k) {
    std::uint64_t holders = kept_.holders[k];
    if (holders == 0) continue;
    if (kept_.differs[k] != 0) {
      count_differing(kept_.packets[k], k, counts);
      continue;
    }
    if ((holders & (holders - 1)) == 0) {
      const int s = __builtin_ctzll(holders);
      ++received[s];
      ++only[s];
      continue;
    }
    for (; holders != 0; holders &= holders - 1) ++received[__builtin_ctzll(holders)];
  }
  for (std::int32_t s = 0; s < count_; ++s) {
    counts[s].received += received[s];
    counts[s].only += only[s];
  }
}

void Stations::count_differing(const Packet& p, std::int64_t k, StationCounts* counts) const {
  std::uint64_t holders = kept_.holders[k];
  const bool alone = (holders & (holders - 1)) == 0;
  const std::int32_t m = majority(p);
  for (; holders != 0; holders &= holders - 1) {
    const int s = __builtin_ctzll(holders);
    StationCounts& c = counts[s];
    ++c.received;
    if (alone) ++c.only;
    const std::uint32_t agreeing =
        m < 0    ? 0
        : m == 0 ? first_copies(p, k, s)
                 : values_.copies[sized(m, count_) + static_cast<std::size_t>(s)];
    c.disagree += copies_of(p, k, s) - agreeing;
  }
}

}  // namespace imgrebuild::cover
