// What the survey hands its reports: each run of merged entries as it stood after its last
// entry, the problems as they are found, and the totals at the end.
#pragma once

#include <cstdint>

#include "cover/packet_ranges.h"
#include "cover/problem.h"
#include "entry/entry.h"
#include "job/job_reader.h"

namespace imgrebuild::cover {

// The state of one packet of a stretch, as the coverage map colours it.
enum class Cell : std::uint8_t {
  kFirstPass,   // received from the stretch's first dump file
  kLaterPass,   // received only from a later dump file of the stretch
  kLacked,      // received from none of its dump files
  kConflict,    // received more than once, with different payloads
};

// A run of merged entries ("stretch"): consecutive entries of the same range, after the last.
// The pointers stay valid only during the call that hands the stretch over.
struct Stretch {
  std::int32_t first_entry, last_entry;
  std::int32_t SSC, SP, ESC, EP;
  Range range;  // the entries' common range; range.mcomsize packets
  std::int32_t dumps;             // entries of the run, one dump file each
  const char* names;              // the first `names_kept` dump file names, each NUL-terminated
  std::int32_t names_kept;
  std::int32_t received;          // packets that count as received after the last entry
  const PacketRange* lacked;      // the packets that do not, as ranges
  std::int32_t lacked_ranges, lacked_packets;
  const PacketRange* conflicts;   // packets that came with different payloads
  std::int32_t conflict_ranges, conflict_packets;
  const Problem* problems;        // the first `problems_kept` problems of its entries
  std::int32_t problems_kept, problem_count;
  const Cell* cells;              // one per packet
};

struct Totals {
  std::int32_t stretches = 0;
  std::int64_t packets = 0, received = 0, lacked = 0, conflicts = 0;
  std::int64_t problems = 0;  // every problem, those of stretches included
  std::int64_t refused = 0;   // entries whose range was refused
};

// Where the survey's findings go. Each default does nothing.
class SurveySink {
 public:
  // The header was read: the survey begins.
  virtual void job(const Header& header);
  // A problem, as soon as it is found (before the stretch it belongs to is handed over).
  virtual void problem(const Problem& problem);
  // A stretch, once its last entry is known.
  virtual void stretch(const Stretch& stretch);
  // An entry whose range was refused: it belongs to no stretch.
  virtual void refused(const Problem& problem);
  // The survey is over. `loose` holds the first `loose_kept` problems that belong to no
  // stretch (refused entries, the job file's own).
  virtual void finished(const Totals& totals, const Problem* loose, std::int32_t loose_kept);

 protected:
  ~SurveySink() = default;
};

}  // namespace imgrebuild::cover
