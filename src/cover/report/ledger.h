// --ledger=FILE: what the request lines asked for and when, one JSON line per set of request
// lines, appended and synced, never rewritten in place; read back, each page's history.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cover/report/file_problem.h"
#include "cover/report/page_ranges.h"

namespace imgrebuild::cover {

// Where a wanted page stands by the ledger.
enum class PageHistory : std::uint8_t {
  kNeverAsked,  // no record asks for it
  kInFlight,    // asked after the newest entry that could answer it, within the hold-off
  kAskedAgain,  // asked, and its chance to arrive is past: asked for again
  kGivenUp,     // asked `give_up` times or more and its chance past: asked for last, or not
};

struct LedgerSettings {
  double hold_off = 3600;      // seconds an ask stays in flight while no entry answers it
  std::int32_t give_up = 3;    // asks after which a page that never arrives is given up
  bool drop_given_up = false;  // leave given-up pages out instead of asking for them last
};

class Ledger {
 public:
  // Reads the ledger `path`; a file that is not there is an empty ledger. Each record is
  // {"time": SECONDS, "entries": N, "requests": ["SSC:SP-ESC:EP", ...]} on a line of its own (N
  // the job's numfile when it was asked); a line that is none (a record cut short by a crash) is
  // skipped and its number added to `skipped`. Takes the memory of the pages' history too.
  // Returns no problem, kNotRegular or kUnreadable. May throw std::bad_alloc; call before the
  // start.
  FileProblem read(const char* path, std::vector<std::int64_t>& skipped);

  // The pages' history for a job whose image begins at sector `SC_S`, after read(). Allocates
  // nothing.
  void place(std::int64_t SC_S);
  // The records that asked for image page `page`, the time of the newest and its numfile.
  std::int32_t asks(std::int64_t page) const { return asks_[page]; }
  double last_time(std::int64_t page) const { return last_time_[page]; }
  std::int64_t last_entries(std::int64_t page) const { return last_entries_[page]; }

  // Appends the record of `ranges` (image pages, `count` of them) asked at `time` of a job of
  // `entries` entries to `path` (after a line feed, when the file read ends in a line cut
  // short), and forces it to the disk. Returns no problem or kUnwritable. Allocates nothing but
  // the stream.
  FileProblem append(const char* path, double time, std::int64_t entries, const PageRange* ranges,
                     std::int64_t count, std::int64_t SC_S, char* buffer, std::size_t bytes);

  // One record: its ranges are absolute pages.
  struct Record {
    double time;
    std::int64_t entries;
    std::size_t first, count;  // its ranges in the ledger's list of them
  };

 private:
  std::vector<Record> records_;
  bool cut_short_ = false;  // the file read ends without a line feed
  std::vector<PageRange> ranges_;
  std::unique_ptr<std::uint16_t[]> asks_;
  std::unique_ptr<double[]> last_time_;
  std::unique_ptr<std::int64_t[]> last_entries_;
};

}  // namespace imgrebuild::cover
