// What the survey hands its reports: the problems and notes as they are found, the verdict on
// each stretch (verdict.h) and the totals at the end.
#pragma once

#include <cstdint>

#include "cover/survey/checksum.h"
#include "cover/survey/image_account.h"
#include "cover/survey/problem.h"
#include "cover/survey/stations.h"
#include "cover/survey/verdict.h"
#include "job/job_reader.h"

namespace imgrebuild::cover {

// The packets of the stretches, summed.
struct PacketTotals {
  std::int64_t count = 0, judged = 0, received = 0, lacked = 0, conflicts = 0;
  std::int64_t settled = 0;  // judged packets not in conflict with an image byte copies settled
};

// With several job directories or --vote (0 otherwise): the stations' parts summed over the
// stretches, and whether every disagreement was kept a conflict instead.
struct StationTotals {
  std::int32_t count = 0;
  StationCounts parts[kMaxStations];
  bool keep_conflicts = false;
};

// The judged packets of the stretches' first passes (but those another entry placed first, or
// in conflict) and those of them that arrived: the rate at which a pass brings a packet.
struct FirstPassTotals {
  std::int64_t sent = 0, received = 0;
};

// With --expect: the check, and the bytes in conflict that it settled.
struct ChecksumTotals {
  CheckResult result = CheckResult::kNone;
  std::int64_t settled = 0;
};

// Under --watch: last lines of dump files held back while they may still grow, and the image
// bytes of their packets that nothing else placed: pending, counted as lacked.
struct PendingTotals {
  std::int64_t lines = 0, bytes = 0;
};

struct Totals {
  std::int32_t stretches = 0;
  std::int64_t entries_left_out = 0;  // entries of ranges the stretch table had no room for
  PacketTotals packets;
  ByteCounts bytes;           // of the image, from the account
  std::int64_t problems = 0;  // every problem, those of stretches included
  std::int64_t refused = 0;   // entries whose range was refused
  std::int64_t notes = 0;
  StationTotals stations;
  FirstPassTotals first_pass;
  ChecksumTotals check;
  // The job file of every JOBDIR was read whole, its header and every entry line: a survey that
  // cannot read its job (no directory, no file_info.txt, a header or an entry line not there)
  // comes to no verdict.
  bool job_read = false;
  PendingTotals pending;
  // The job read whole, at least one image byte received, every byte of the image received and
  // none in conflict, and the checksum, when one is expected, matched.
  bool finished() const {
    return job_read && bytes[ByteState::kReceived] > 0 && bytes[ByteState::kLacked] == 0 &&
           bytes[ByteState::kUncovered] == 0 && bytes[ByteState::kConflict] == 0 &&
           (check.result == CheckResult::kNone || check.result == CheckResult::kPassed);
  }
};

// All the survey found, at its end.
struct Findings {
  const Header& header;
  const Totals& totals;
  const ImageAccount& account;
  Span<Problem> loose;               // the first problems that belong to no stretch
  Span<Note> notes;                  // the first notes
  const char* const* station_dirs;   // totals.stations.count of them, as given
  const ExpectedChecksum* expected;  // with --expect, else null
  const Problem* failure;            // why a job file was not read whole; null when it was
  std::int64_t imagesize() const { return header.imagesize > 0 ? header.imagesize : 0; }
};

// Where the survey's findings go. Each default does nothing.
class SurveySink {
 public:
  // The header was read: the survey begins.
  virtual void job(const Header& header);
  // A problem, as soon as it is found.
  virtual void problem(const Problem& problem);
  // A note, as soon as it is found.
  virtual void note(const Note& note);
  // At the end, each stretch's verdict in turn, in order of their first entries.
  virtual void stretch(const StretchVerdict& stretch);
  // The survey is over.
  virtual void finished(const Findings& findings);

 protected:
  ~SurveySink() = default;
};

}  // namespace imgrebuild::cover
