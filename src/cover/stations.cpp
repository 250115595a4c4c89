#include "cover/stations.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "base/image.h"

namespace imgrebuild::cover {
namespace {

constexpr std::int64_t kPageBytes = 256;
constexpr std::int64_t kPages = kImageBytes / kPageBytes + 1;
constexpr std::int64_t kNotKept = -1;
constexpr std::uint16_t kDiffers = 1u << kMaxStations;
static_assert(kMaxStations <= 8, "a packet's holders take the low byte of its mark");

}  // namespace

// A kept packet: its copies by station, and the list of its other values (the copies equal to
// the first are those that no other value counts). The first copy's bytes are the first values
// that the account keeps of its positions, unless that copy disagreed with an earlier placement
// there (of another stretch's packet): then they are kept here as a value of their own, as
// they are too once the packet has other values, for the vote.
struct Stations::Packet {
  std::uint32_t total[kMaxStations];  // every copy, by station
  std::int32_t first;                 // its first image position
  std::int32_t variants;              // the first of its other values, 0 for none
  std::int32_t first_kept;            // the value that holds the first copy's bytes, 0 for none
  std::uint8_t len;                   // image bytes, 0 until a copy placed some
  bool overflow;                      // a value found no room: some copies are counted but not kept
};

// Another value of a packet, and who sent copies of it.
struct Stations::Variant {
  std::int32_t next;  // the packet's next value, 0 for none
  std::uint32_t copies[kMaxStations];
  std::uint8_t bytes[163];
};

struct Stations::StretchRecord {
  std::int64_t base;  // its packet 0 in `packets_`, or kNotKept
  std::int64_t mcomsize;
  std::int64_t dumps[kMaxStations];
  std::int64_t copies[kMaxStations];
};

Stations::Stations(std::int32_t stations, std::int32_t requests_station)
    : count_(std::clamp(stations, 1, kMaxStations)),
      requests_station_(requests_station),
      packet_memory_(kMaxPacketsKept * sizeof(Packet)),
      packets_(reinterpret_cast<Packet*>(packet_memory_.get())),
      mark_memory_(kMaxPacketsKept * sizeof(std::uint16_t)),
      marks_(reinterpret_cast<std::uint16_t*>(mark_memory_.get())),
      variants_(new Variant[kMaxVariants]),
      disagreeing_(new std::int32_t[kMaxVariants]),
      // Set when a stretch is first met (seen_ says which were): the memory of the stretches
      // a job has is all that is touched.
      stretches_(new StretchRecord[kMaxStretches]),
      seen_(new bool[kMaxStretches]()),
      pages_(requests_station >= 0 ? new std::uint8_t[kPages]() : nullptr) {
  // Packets live in zero-filled memory that no constructor runs on: all zeros is a packet that
  // no copy has reached.
  static_assert(std::is_trivially_default_constructible_v<Packet> &&
                std::is_trivially_destructible_v<Packet>);
}

Stations::~Stations() = default;

void Stations::reset() {
  // A packet lies in a stretch seen by the last reading, and in no other: the first
  // packets_used_ are all there is to clear, back to the zeros of a packet no copy reached.
  std::memset(static_cast<void*>(packets_), 0,
              static_cast<std::size_t>(packets_used_) * sizeof(Packet));
  std::memset(marks_, 0, static_cast<std::size_t>(packets_used_) * sizeof(std::uint16_t));
  packets_used_ = 0;
  std::fill(seen_.get(), seen_.get() + stretches_end_, false);
  stretches_end_ = 0;
  if (pages_ != nullptr) std::fill(pages_.get() + pages_first_, pages_.get() + pages_end_, 0);
  pages_first_ = pages_end_ = 0;
  variants_used_ = 1;  // each is set anew as it is taken
  disagreeing_count_ = 0;
  packets_not_kept_ = copies_not_kept_ = 0;
  station_ = 0;
  imagesize_ = 0;
}

void Stations::begin_station(std::int32_t k, std::int64_t imagesize) {
  station_ = std::clamp(k, 0, count_ - 1);
  imagesize_ = imagesize;
}

void Stations::entry(std::int32_t stretch, std::int64_t mcomsize, bool again) {
  if (stretch < 0 || stretch >= kMaxStretches) return;
  StretchRecord& r = stretches_[stretch];
  if (!seen_[stretch]) {
    seen_[stretch] = true;
    stretches_end_ = std::max(stretches_end_, stretch + 1);
    std::fill(r.dumps, r.dumps + kMaxStations, 0);
    std::fill(r.copies, r.copies + kMaxStations, 0);
    r.mcomsize = mcomsize;
    if (packets_used_ + mcomsize <= kMaxPacketsKept) {
      r.base = packets_used_;
      packets_used_ += mcomsize;
    } else {
      r.base = kNotKept;
      packets_not_kept_ += mcomsize;
    }
  }
  if (!again) ++r.dumps[station_];
}

void Stations::covered(std::int64_t first, std::int64_t end) {
  if (station_ != requests_station_ || pages_ == nullptr || end <= first) return;
  const std::int64_t last = std::min((end - 1) / kPageBytes, kPages - 1);
  const std::int64_t from = std::max<std::int64_t>(first, 0) / kPageBytes;
  if (from > last) return;
  if (pages_first_ == pages_end_) pages_first_ = pages_end_ = from;
  pages_first_ = std::min(pages_first_, from);
  pages_end_ = std::max(pages_end_, last + 1);
  for (std::int64_t page = from; page <= last; ++page) pages_[page] = 1;
}

bool Stations::page_of_requests_station(std::int64_t page) const {
  return pages_ == nullptr || (page >= 0 && page < kPages && pages_[page] != 0);
}

std::int32_t Stations::keep_value(const std::uint8_t* bytes, std::size_t size) {
  const std::int32_t n = variants_used_++;
  Variant& v = variants_[n];
  v.next = 0;
  std::fill(v.copies, v.copies + kMaxStations, 0);
  std::memcpy(v.bytes, bytes, size);
  return n;
}

void Stations::copy(std::int32_t stretch, std::int32_t PN, std::int64_t first, std::int64_t count,
                    const std::uint8_t* bytes, const ImageAccount& account) {
  if (stretch < 0 || stretch >= kMaxStretches || !seen_[stretch]) return;
  StretchRecord& r = stretches_[stretch];
  ++r.copies[station_];
  if (r.base < 0 || PN < 0 || PN >= r.mcomsize || count <= 0) return;
  Packet& p = packets_[r.base + PN];
  std::uint16_t& mark = marks_[r.base + PN];
  const auto size = static_cast<std::size_t>(count);
  ++p.total[station_];
  mark = static_cast<std::uint16_t>(mark | 1u << station_);
  if (p.len == 0) {
    p.first = static_cast<std::int32_t>(first);
    p.len = static_cast<std::uint8_t>(count);
    // Placed over another packet's different bytes, this copy leaves no first values of its
    // own in the account.
    if (!account.placing_agrees(first, count, bytes)) {
      if (variants_used_ < kMaxVariants) {
        p.first_kept = keep_value(bytes, size);
      } else {
        ++copies_not_kept_;
        p.overflow = true;
        mark = static_cast<std::uint16_t>(mark | kDiffers);
      }
    }
    return;
  }
  if (p.overflow && p.first_kept == 0 && p.variants == 0) return;  // nothing to compare with
  const bool same = p.first_kept != 0 ? std::memcmp(variants_[p.first_kept].bytes, bytes, size) == 0
                                      : account.first_values_are(p.first, count, bytes);
  if (same) return;
  std::int32_t* link = &p.variants;
  for (; *link != 0; link = &variants_[*link].next) {
    Variant& v = variants_[*link];
    if (std::memcmp(v.bytes, bytes, size) == 0) {
      ++v.copies[station_];
      return;
    }
  }
  mark = static_cast<std::uint16_t>(mark | kDiffers);
  // Room for this value, and for the first copy's bytes unless they are kept already.
  const std::int32_t room = p.first_kept != 0 ? 1 : 2;
  if (kMaxVariants - variants_used_ < room || p.overflow) {
    // Counted in `total` only: the packet has no majority.
    if (!p.overflow) ++copies_not_kept_;
    p.overflow = true;
    return;
  }
  if (p.first_kept == 0) {
    std::uint8_t first_copy[163];
    account.copy_first_values(p.first, count, first_copy);
    p.first_kept = keep_value(first_copy, size);
  }
  if (p.variants == 0)
    disagreeing_[disagreeing_count_++] = static_cast<std::int32_t>(&p - &packets_[0]);
  const std::int32_t n = keep_value(bytes, size);
  variants_[n].copies[station_] = 1;
  *link = n;
}

std::int32_t Stations::majority(const Packet& p) const {
  if (p.overflow) return -1;
  std::uint64_t all = 0, others = 0;
  for (std::int32_t s = 0; s < count_; ++s) all += p.total[s];
  for (std::int32_t n = p.variants; n != 0; n = variants_[n].next) {
    std::uint64_t copies = 0;
    for (std::int32_t s = 0; s < count_; ++s) copies += variants_[n].copies[s];
    if (2 * copies > all) return n;
    others += copies;
  }
  return 2 * (all - others) > all ? 0 : -1;
}

std::uint32_t Stations::first_copies(const Packet& p, std::int32_t s) const {
  std::uint32_t copies = p.total[s];
  for (std::int32_t n = p.variants; n != 0; n = variants_[n].next) copies -= variants_[n].copies[s];
  return copies;
}

void Stations::judge(std::int32_t stretch, std::int64_t mcomsize, StationCounts* counts) const {
  for (std::int32_t s = 0; s < count_; ++s) counts[s] = {};
  if (stretch < 0 || stretch >= kMaxStretches || !seen_[stretch]) return;
  const StretchRecord& r = stretches_[stretch];
  for (std::int32_t s = 0; s < count_; ++s) {
    counts[s].dumps = r.dumps[s];
    counts[s].copies = r.copies[s];
  }
  if (r.base < 0) return;
  // Most packets' copies are all alike: their holders alone give their counts.
  std::int64_t received[kMaxStations] = {}, only[kMaxStations] = {};
  for (std::int64_t k = 0; k < std::min(mcomsize, r.mcomsize); ++k) {
    const unsigned mark = marks_[r.base + k];
    const unsigned holders = mark & 0xFFu;
    if ((mark & kDiffers) != 0) {
      count_differing(packets_[r.base + k], holders, counts);
      continue;
    }
    if (holders == 0) continue;
    const bool alone = (holders & (holders - 1)) == 0;
    for (std::int32_t s = 0; s < count_; ++s) {
      if ((holders >> s & 1u) == 0) continue;
      ++received[s];
      if (alone) ++only[s];
    }
  }
  for (std::int32_t s = 0; s < count_; ++s) {
    counts[s].received += received[s];
    counts[s].only += only[s];
  }
}

void Stations::count_differing(const Packet& p, unsigned holders, StationCounts* counts) const {
  const bool alone = (holders & (holders - 1)) == 0;
  const std::int32_t m = majority(p);
  for (std::int32_t s = 0; s < count_; ++s) {
    if ((holders >> s & 1u) == 0) continue;
    StationCounts& c = counts[s];
    ++c.received;
    if (alone) ++c.only;
    const std::uint32_t agreeing = m < 0 ? 0 : m == 0 ? first_copies(p, s) : variants_[m].copies[s];
    c.disagree += p.total[s] - agreeing;
  }
}

}  // namespace imgrebuild::cover
