// Several stations' jobs of one image: each station's part of each packet, from every pass,
// compared by the image bytes they place (who received which packet, whose copies differ from
// the packet's majority); and the pages one station's entries cover, for its own request lines.
// Which byte value stands is the account's matter (image_account.h), compared per byte.
#pragma once

#include <cstdint>
#include <memory>

#include "base/large_buffer.h"
#include "cover/survey/image_account.h"
#include "cover/survey/limits.h"

namespace imgrebuild::cover {

// One station's part of a stretch (or of all stretches, summed): its dump files, the packet lines
// it placed (its copies), the packets it holds a copy of, those that no other station holds a
// copy of, and its copies that disagree with the others: those unlike the packet's majority, or
// every copy of a packet whose copies differ and have no strict majority.
struct StationCounts {
  std::int64_t dumps = 0, copies = 0, received = 0, only = 0, disagree = 0;
  void add(const StationCounts& c) {
    dumps += c.dumps;
    copies += c.copies;
    received += c.received;
    only += c.only;
    disagree += c.disagree;
  }
};

class Stations {
 public:
  // Packets whose copies are kept: the packets of the stretches in the order they are met, a
  // stretch kept whole or not at all. A full-size image holds 147,000 packets, so this is room
  // for more than three times its stretches. The copies of a stretch past it are not compared:
  // its packets count for no station (packets_not_kept() counts them; the account still judges
  // and settles their bytes).
  static constexpr std::int64_t kMaxPacketsKept = std::int64_t{1} << 19;
  // Values kept of packets whose copies disagree, one per distinct value, the first copy's
  // among them (elsewhere the account's first values hold it). A packet that would need more
  // has all its copies counted as disagreeing (copies_not_kept() counts such packets).
  static constexpr std::int32_t kMaxVariants = std::int32_t{1} << 16;
  // A station's copies of one packet are counted in a byte; packets of which a station sent
  // more than 255 copies have their counts widened, up to this many packets. Past them such a
  // packet has no majority, as one whose values found no room (copies_not_kept() counts it),
  // and a station's copies of it past 255 are not counted as disagreeing.
  static constexpr std::int32_t kMaxWide = 4096;

  // Memory, taken at once for `stations` stations (clamped to 1 to kMaxStations) and touched
  // only where the jobs reach: 28.6 MiB whatever their number, and 1.77 MiB a station (one
  // byte a kept packet, 16 bytes a stretch, 4 bytes a kept value and a widened packet's 4),
  // 142 MiB for 64 stations. Of it a run touches 33 bytes a packet of the stretches it meets
  // and 1 more a station, 16 bytes a stretch and station, 172 a value kept and 4 more a
  // station.

  // Room for everything, taken at once (may throw std::bad_alloc); nothing later allocates. The
  // pages of station `requests_station` (-1: none) are kept for its request lines.
  Stations(std::int32_t stations, std::int32_t requests_station);
  ~Stations();
  Stations(const Stations&) = delete;
  Stations& operator=(const Stations&) = delete;

  // Forgets every station's copies, for another reading of the jobs: clears only the memory
  // the last reading touched (the packets of its stretches and their marks, the stretches
  // seen, the requests station's pages). Allocates nothing.
  void reset();

  std::int32_t count() const { return count_; }
  // The job of station `k` (0 to count() - 1, in the order given) is read next; `imagesize` its
  // header's.
  void begin_station(std::int32_t k, std::int64_t imagesize);
  std::int32_t station() const { return station_; }

  // An entry of the current station belongs to stretch `stretch` (of `mcomsize` packets);
  // `again` when its dump file was named before for the stretch (not counted as a dump file
  // again). covered(): it covers image positions first to end - 1.
  void entry(std::int32_t stretch, std::int64_t mcomsize, bool again);
  void covered(std::int64_t first, std::int64_t end);
  // A copy of packet `PN` of stretch `stretch`, from the current station, places `count` image
  // bytes (1 to 163, those below imagesize) from `bytes` at image position `first`; `account`
  // holds every placement before this copy's (it is compared with their first values).
  // Returns true when the comparison found those positions all received with `bytes` as their
  // values (ImageAccount::values_are()), so that placing them is one more agreeing copy.
  bool copy(std::int32_t stretch, std::int32_t PN, std::int64_t first, std::int64_t count,
            const std::uint8_t* bytes, const ImageAccount& account);

  // For stretch `stretch` of `mcomsize` packets: each station's counts into `counts` (count()
  // of them).
  void judge(std::int32_t stretch, std::int64_t mcomsize, StationCounts* counts) const;

  // Whether image page `page` (positions page * 256 on) lies in an entry of the station whose
  // request lines are written.
  bool page_of_requests_station(std::int64_t page) const;

  std::int64_t packets_not_kept() const { return not_kept_.packets; }
  std::int64_t copies_not_kept() const { return not_kept_.copies; }

 private:
  struct Packet;
  struct Variant;
  struct StretchRecord;
  struct StationRow;
  // The strict majority among the packet's values: its variant number (0 the packet's own first
  // copy), or -1 when there is none or the copies do not all agree and some were not kept.
  std::int32_t majority(const Packet& p) const;
  // Station `s`'s copies of kept packet number `k` (`p`), all of them and those equal to its
  // first copy.
  std::uint32_t copies_of(const Packet& p, std::int64_t k, std::int32_t s) const;
  std::uint32_t first_copies(const Packet& p, std::int64_t k, std::int32_t s) const;
  // One more copy of kept packet number `k` (`p`) from the current station; false when its
  // count cannot be kept (the packet is then counted as one whose copies found no room).
  bool count_copy(Packet& p, std::int64_t k);
  // A new value holding `bytes` (`size` of them), counted for no station; there must be room.
  std::int32_t keep_value(const std::uint8_t* bytes, std::size_t size);
  // A copy of kept packet number `k` (`p`), `size` bytes, that differs from its first copy.
  void add_value(Packet& p, std::int64_t k, const std::uint8_t* bytes, std::size_t size,
                 const ImageAccount& account);
  // The packet's copies are not all kept: it has no majority from now on.
  void lose_copies(Packet& p, std::int64_t k);
  // Adds the part of kept packet number `k` (`p`), whose copies differ, to each station's
  // `counts`.
  void count_differing(const Packet& p, std::int64_t k, StationCounts* counts) const;

  // `n` T of zero-filled memory, in huge pages where the system has them: only what is used
  // is touched.
  template <typename T>
  struct Zeroed {
    explicit Zeroed(std::size_t n)
        : memory(n * sizeof(T)), at(reinterpret_cast<T*>(memory.get())) {}
    T& operator[](std::size_t k) const { return at[k]; }
    LargeBuffer memory;
    T* at;
  };
  // The kept packets (a packet's memory is only touched when a copy of its stretch comes, and a
  // full-size job's few MB take a few page faults), and beside each, densely for judging: the
  // stations that sent copies (a bit each), whether its copies are not all alike (it then has
  // variants or lost some), and each station's copies of it (count_ bytes a packet, unless the
  // packet's counts were widened); `used` of them.
  struct Kept {
    explicit Kept(std::int32_t stations);
    Zeroed<Packet> packets;
    Zeroed<std::uint64_t> holders;
    Zeroed<std::uint8_t> differs;
    Zeroed<std::uint8_t> tallies;
    std::int64_t used = 0;
  };
  struct Wide {
    std::unique_ptr<std::uint32_t[]> counts;  // kMaxWide packets' counts, count_ each
    std::int32_t used = 0;
  };
  // The packets' other values.
  struct Values {
    std::unique_ptr<Variant[]> of;
    std::unique_ptr<std::uint32_t[]> copies;      // by station, count_ a value
    std::int32_t used = 1;                        // 0 stands for "none"
    std::unique_ptr<std::int32_t[]> disagreeing;  // the packets with variants, in order met
    std::int32_t disagreeing_count = 0;
  };
  // Set when a stretch is first met (`seen` says which were): the memory of the stretches a
  // job has is all that is touched.
  struct StretchTable {
    std::unique_ptr<StretchRecord[]> records;
    std::unique_ptr<StationRow[]> rows;  // count_ a stretch, set when it is first met
    std::unique_ptr<bool[]> seen;
    std::int32_t end = 0;  // `seen` is false from here on
  };
  // The pages of the requests station.
  struct RequestPages {
    std::unique_ptr<std::uint8_t[]> of;
    std::int64_t first = 0, end = 0;  // `of` is 0 outside them
  };
  struct NotKept {
    std::int64_t packets = 0, copies = 0;
  };

  std::int32_t count_ = 1;
  std::int32_t station_ = 0;
  std::int32_t requests_station_ = -1;
  std::int64_t imagesize_ = 0;
  Kept kept_;
  Wide wide_;
  Values values_;
  StretchTable stretches_;
  RequestPages requests_pages_;
  NotKept not_kept_;
};

}  // namespace imgrebuild::cover
