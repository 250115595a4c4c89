// The request lines of page ranges: the wanted pages, in image order, joined across small gaps
// of received pages, ordered by priority, cut to what one entry holds and packed into lines
// under a budget of characters and lines. Whoever decides which bytes are wanted hands them in;
// the plan only shapes them.
#pragma once

#include <cstdint>
#include <memory>

#include "cover/report/page_ranges.h"
#include "cover/text/text_out.h"
#include "entry/entry.h"

namespace imgrebuild::cover {

// The most --first ranges.
inline constexpr std::int32_t kMaxFirstRanges = 64;
// Ranges a request line, where nothing else is asked: as a bare --requests gives them.
inline constexpr std::int32_t kRangesPerLine = 32;

struct RequestBudget {
  std::int32_t per_line = kRangesPerLine;  // ranges a line; 0 for no such limit
  std::int64_t line_chars = 0;  // characters a line, the blanks between ranges counted; 0: any
  std::int64_t lines = 0;       // lines; 0: any
  std::int64_t join = 0;        // received pages that may be asked again to join two ranges
};

// Image bytes `first` to `end` - 1.
struct ByteRange {
  std::int64_t first;
  std::int64_t end;
};

// What the budget left out.
struct Unasked {
  std::int64_t bytes = 0;   // wanted bytes
  std::int64_t pages = 0;   // pages that hold them
  std::int64_t ranges = 0;  // ranges (after the cuts) not written
};

class RequestPlan {
 public:
  // Takes its memory for every page of the image (may throw std::bad_alloc); later calls
  // allocate nothing.
  RequestPlan();

  // Only pages that hold a byte of `blocks` (image bytes; null: every page) may be joined into
  // a range that they do not want bytes of. Takes memory the first time (may throw
  // std::bad_alloc).
  void set_domain(const ByteRange* blocks, std::int64_t count);

  // Forgets every wanted byte.
  void clear();
  // Image bytes `first` to `end` - 1 are wanted; calls come in ascending order of position and
  // do not overlap. With `last`, their pages go after every other, as given up.
  void want(std::int64_t first, std::int64_t end, bool last = false);
  // Image page `page` holds wanted bytes that are not to be asked for now (in flight): no
  // join asks for it either. Calls come in ascending order with those of want().
  void hold(std::int64_t page);
  // The wanted bytes handed in.
  std::int64_t wanted_bytes() const { return wanted_bytes_; }

  // Writes the lines to `out`, each ending in LF, and returns what the budget left out:
  // - ranges whose gap holds at most `budget.join` pages without a wanted byte are joined (pages
  //   next to each other always are), with a domain only when each of those pages holds a byte
  //   of it; a range is never asked across a page held;
  // - the pages inside `first[0]`, then `first[1]` ... (image pages, at most kMaxFirstRanges; a
  //   page of several goes with the first of them) come first, in image order each, then the
  //   rest, in image order, then the pages wanted `last`, in image order; a range is cut where
  //   the pages wanted last begin or end, elsewhere where a priority range begins or ends, and into
  //   pieces of at most kMaxEntryPages pages, each piece beginning and ending on a wanted page
  //   (a piece of joined pages alone is dropped);
  // - the pieces go on a line, parted by one blank, while it has room for them (`per_line`
  //   ranges, `line_chars` characters), else on the next line; once the `lines` are spent, the
  //   pieces left are not written (a piece longer than `line_chars` by itself is never
  //   written, and the rest go on).
  // Nothing wanted writes nothing. Allocates nothing.
  Unasked write(TextOut& out, const RequestBudget& budget, const PageRange* first,
                std::int32_t first_count, std::int64_t SC_S);
  // After write(): the ranges written, in the order written.
  std::int64_t written() const { return written_count_; }
  const PageRange* written_ranges() const { return written_.get(); }

 private:
  struct Piece {
    PageRange pages;
    std::int32_t group;  // the priority range it lies in, first_count for none
  };
  void cut(const PageRange& range, const PageRange* first, std::int32_t first_count);
  void cut_by_priority(const PageRange& range, const PageRange* first, std::int32_t first_count);
  void add_piece(const PageRange& range, std::int32_t group);
  bool trim(PageRange& range) const;
  bool joinable(const PageRange& gap) const;
  std::int64_t wanted_in(const PageRange& range, std::int64_t& pages) const;

  std::unique_ptr<std::uint16_t[]> page_bytes_;  // wanted bytes of each page
  std::unique_ptr<std::uint8_t[]> page_last_;    // 1 for a page wanted last, 2 held
  std::unique_ptr<PageRange[]> written_;
  std::unique_ptr<std::int64_t[]> held_;  // the pages held, to clear
  std::int64_t held_count_ = 0;
  std::int64_t written_count_ = 0;
  std::unique_ptr<std::uint8_t[]> in_domain_;  // with a domain: 1 for each page of it
  std::unique_ptr<PageRange[]> ranges_;        // the wanted pages, next ones joined
  std::int64_t range_count_ = 0;
  std::unique_ptr<Piece[]> pieces_;
  std::int64_t piece_count_ = 0;
  std::int64_t wanted_bytes_ = 0;
};

}  // namespace imgrebuild::cover
