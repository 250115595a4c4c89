// The verdict on one stretch (the entries of one range, wherever they stand in the job file), as
// the account of the image's bytes judges it at the end of a survey. Its lists are views into
// the survey's memory: they hold only during the call that hands the verdict over.
#pragma once

#include <cstdint>

#include "cover/survey/packet_ranges.h"
#include "cover/survey/problem.h"
#include "cover/survey/span.h"
#include "cover/survey/stations.h"
#include "entry/entry.h"

namespace imgrebuild::cover {

// The first values of a list that may be longer than what was kept of it: `count` in all.
template <typename T>
struct Listed {
  Span<T> listed;
  std::int32_t count = 0;
  std::int32_t not_listed() const { return count - listed.size(); }
};

// The state of one packet of a stretch, as the coverage map colours it; judged by the packet's
// image bytes (positions below imagesize).
enum class Cell : std::uint8_t {
  kFirstPass,   // received, every byte first placed by the stretch's first dump file
  kLaterPass,   // received, some bytes first placed by a later dump file of the stretch
  kOtherEntry,  // received, some bytes first placed by an entry of another range
  kLacked,      // an image byte of it is placed by no packet
  kConflict,    // an image byte of it was placed with different values
  kPastImage,   // it has no image byte: not judged
};
inline constexpr int kCells = 6;

// An entry listed: its index, and its dump file's name (null where not kept).
struct ListedEntry {
  std::int32_t index;
  const char* name;
};

// The index of a listed entry, or of an entry given by its index alone (a supplier).
inline std::int32_t index_of(const ListedEntry& entry) { return entry.index; }
inline std::int32_t index_of(std::int32_t entry) { return entry; }

// A stretch's entries, one dump file each, in job-file order.
struct StretchEntries {
  Span<ListedEntry> listed;  // the first of them, ascending
  std::int32_t count = 0;    // all of them
  std::int32_t last = 0;     // the highest index of them
};

// With several job directories or --vote: what the copies tell of a stretch.
struct StretchCopies {
  // The judged packets not in conflict with an image byte that the copies settled.
  PacketSet settled;
  // Each station's part, and its JOBDIR as given (as many; none when there is one JOBDIR and
  // no --vote).
  Span<StationCounts> stations;
  Span<const char*> dirs;
};

struct StretchVerdict {
  std::int32_t index = 0;  // in order of the stretches' first entries, from 0
  EntryRange range{};
  Range derived;  // derived.mcomsize packets
  StretchEntries entries;
  std::int32_t judged = 0;    // packets with an image byte; the others are past the image
  std::int32_t received = 0;  // judged packets none of whose image bytes is lacked or in conflict
  Span<Cell> cells;           // one per packet
  PacketSet lacked;           // the judged packets with a lacked image byte
  PacketSet conflicts;        // the judged packets with an image byte in conflict
  Listed<std::int32_t> suppliers;   // other entries that placed first some of its image bytes
  Listed<const Problem*> problems;  // of its entries
  StretchCopies copies;
};

}  // namespace imgrebuild::cover
