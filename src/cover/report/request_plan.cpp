/*
 * Collects wanted bytes page by page and turns them into lines of page ranges. want() and hold()
 * fill per-page arrays and a list of ranges; write() joins those ranges over small gaps, cuts them
 * into pieces by priority and size, sorts the pieces and packs them into lines until the budget is
 * spent. The per-page byte counts decide where a piece is trimmed and what is reported as unasked.
 * clear() must come between two sets of wanted bytes, as want() adds to what is there; the domain
 * outlasts it.
 */
#include "cover/report/request_plan.h"

#include <algorithm>
#include <string_view>

#include "entry/entry.h"

namespace imgrebuild::cover {
namespace {

// Every range its own page at most every other page. Each piece begins on a wanted page of its
// own, so there are no more pieces than pages.
constexpr std::int64_t kMaxRanges = kImagePages / 2 + 1;
// Also the room of written_, as a piece is written at most once.
constexpr std::int64_t kMaxPieces = kImagePages;

}  // namespace

RequestPlan::RequestPlan()
    : page_bytes_(new std::uint16_t[kImagePages]()),
      page_last_(new std::uint8_t[kImagePages]()),
      written_(new PageRange[kMaxPieces]),
      held_(new std::int64_t[kImagePages]),
      ranges_(new PageRange[kMaxRanges]),
      pieces_(new Piece[kMaxPieces]) {}

// A block that touches one byte of a page admits the whole page. Null differs from a count of 0:
// null lets every gap be joined, an empty domain none.
void RequestPlan::set_domain(const ByteRange* blocks, std::int64_t count) {
  if (blocks == nullptr) {
    in_domain_.reset();
    return;
  }
  if (!in_domain_) in_domain_.reset(new std::uint8_t[kImagePages]);
  std::fill(in_domain_.get(), in_domain_.get() + kImagePages, std::uint8_t{0});
  for (std::int64_t b = 0; b < count; ++b) {
    if (blocks[b].end <= blocks[b].first || blocks[b].first >= kImagePages * kPageBytes) continue;
    const PageRange pages =
        pages_of(blocks[b].first, std::min(blocks[b].end, kImagePages * kPageBytes));
    std::fill(in_domain_.get() + pages.first, in_domain_.get() + pages.last + 1, std::uint8_t{1});
  }
}

bool RequestPlan::joinable(const PageRange& gap) const {
  if (!in_domain_) return true;
  for (std::int64_t page = gap.first; page <= gap.last; ++page) {
    if (in_domain_[page] == 0) return false;
  }
  return true;
}

// The page enters no range, so it is listed in held_ for clear() to find.
void RequestPlan::hold(std::int64_t page) {
  page_last_[page] = 2;
  held_[held_count_++] = page;
}

bool RequestPlan::trim(PageRange& range) const {
  while (range.first <= range.last && page_bytes_[range.first] == 0) ++range.first;
  while (range.last >= range.first && page_bytes_[range.last] == 0) --range.last;
  return range.first <= range.last;
}

// Resets only the pages that were touched, not the arrays for the whole image. After write() the
// ranges also cover the gaps joined, which does no harm here.
void RequestPlan::clear() {
  for (std::int64_t r = 0; r < range_count_; ++r) {
    std::fill(page_bytes_.get() + ranges_[r].first, page_bytes_.get() + ranges_[r].last + 1,
              std::uint16_t{0});
    std::fill(page_last_.get() + ranges_[r].first, page_last_.get() + ranges_[r].last + 1,
              std::uint8_t{0});
  }
  range_count_ = 0;
  piece_count_ = 0;
  for (std::int64_t h = 0; h < held_count_; ++h) page_last_[held_[h]] = 0;
  held_count_ = 0;
  wanted_bytes_ = 0;
  written_count_ = 0;
}

void RequestPlan::want(std::int64_t first, std::int64_t end, bool last) {
  if (end <= first) return;
  const PageRange pages = pages_of(first, end);
  for (std::int64_t page = pages.first; page <= pages.last; ++page) {
    if (last) page_last_[page] = 1;
    const std::int64_t from = std::max(first, page * kPageBytes);
    const std::int64_t to = std::min(end, (page + 1) * kPageBytes);
    // Added, not set, since several calls may share a page: want(0, 300) then want(400, 600) leave
    // 44 + 112 = 156 bytes on page 1. The sum stays within 256 as long as calls do not overlap.
    page_bytes_[page] = static_cast<std::uint16_t>(page_bytes_[page] + (to - from));
  }
  wanted_bytes_ += end - first;
  // Only the newest range is compared, which is why calls must ascend. In the example above pages
  // 1 to 2 meet range 0 to 1 and make it 0 to 2.
  if (range_count_ > 0 && pages.first <= ranges_[range_count_ - 1].last + 1) {
    ranges_[range_count_ - 1].last = std::max(ranges_[range_count_ - 1].last, pages.last);
  } else {
    ranges_[range_count_++] = pages;
  }
}

void RequestPlan::cut(const PageRange& range, const PageRange* first, std::int32_t first_count) {
  // Apart where the pages wanted last (or held) begin or end: those go after every group,
  // whatever priority range they lie in, and a held page, which wants nothing asked, is trimmed
  // away, so that no join asks for it.
  for (std::int64_t from = range.first; from <= range.last;) {
    std::int64_t to = from;
    while (to < range.last && page_last_[to + 1] == page_last_[from]) ++to;
    if (page_last_[from] != 0) {
      // 65, above any group of cut_by_priority(), whose highest is first_count, at most 64. With
      // pages 3 and 5 wanted, 4 held and a join of 1, range 3 to 5 falls into three parts, and
      // add_piece() drops the middle one.
      add_piece({from, to}, kMaxFirstRanges + 1);
    } else {
      cut_by_priority({from, to}, first, first_count);
    }
    from = to + 1;
  }
}

// Splits at each priority boundary, so that a part lies wholly inside or outside every priority
// range. Range 10 to 30 with the one priority range 15 to 20 has cuts 10, 15, 21 and 31: parts 10
// to 14 and 21 to 30 get group 1, part 15 to 20 group 0.
void RequestPlan::cut_by_priority(const PageRange& range, const PageRange* first,
                                  std::int32_t first_count) {
  // Where a priority range begins or ends inside `range`, in order.
  std::int64_t cuts[2 * kMaxFirstRanges + 2];
  std::int32_t n = 0;
  cuts[n++] = range.first;
  for (std::int32_t f = 0; f < first_count; ++f) {
    if (first[f].first > range.first && first[f].first <= range.last) cuts[n++] = first[f].first;
    if (first[f].last >= range.first && first[f].last < range.last) cuts[n++] = first[f].last + 1;
  }
  std::sort(cuts + 1, cuts + n);
  cuts[n++] = range.last + 1;
  for (std::int32_t c = 0; c + 1 < n; ++c) {
    // Priority ranges that touch or share a boundary give the same cut twice; the part between is
    // empty.
    if (cuts[c] == cuts[c + 1]) continue;
    const PageRange part{cuts[c], cuts[c + 1] - 1};
    std::int32_t group = first_count;
    for (std::int32_t f = 0; f < first_count && group == first_count; ++f) {
      if (first[f].first <= part.first && part.last <= first[f].last) group = f;
    }
    add_piece(part, group);
  }
}

void RequestPlan::add_piece(const PageRange& range, std::int32_t group) {
  // One entry holds at most kMaxPages pages: a longer request range is cut into pieces of it.
  for (std::int64_t first = range.first; first <= range.last; first += kMaxPages) {
    // Trimmed after the cut, so the next piece still begins kMaxPages further on, wherever this
    // one's wanted pages end.
    PageRange piece{first, std::min(range.last, first + kMaxPages - 1)};
    if (trim(piece)) pieces_[piece_count_++] = {piece, group};
  }
}

// Adds to `pages` but returns the bytes; pages that were only joined in count for neither.
std::int64_t RequestPlan::wanted_in(const PageRange& range, std::int64_t& pages) const {
  std::int64_t bytes = 0;
  for (std::int64_t page = range.first; page <= range.last; ++page) {
    bytes += page_bytes_[page];
    pages += page_bytes_[page] > 0 ? 1 : 0;
  }
  return bytes;
}

Unasked RequestPlan::write(TextOut& out, const RequestBudget& budget, const PageRange* first,
                           std::int32_t first_count, std::int64_t SC_S) {
  // Joined across gaps of at most `join` pages, in place.
  std::int64_t joined = 0;
  // `joined` never passes r, so no range is overwritten before it is read. With a join of 2,
  // ranges 3 to 4 and 7 to 9 become 3 to 9, as the gap holds pages 5 and 6.
  for (std::int64_t r = 0; r < range_count_; ++r) {
    if (joined > 0 && ranges_[r].first - ranges_[joined - 1].last - 1 <= budget.join &&
        joinable({ranges_[joined - 1].last + 1, ranges_[r].first - 1})) {
      ranges_[joined - 1].last = ranges_[r].last;
    } else {
      ranges_[joined++] = ranges_[r];
    }
  }
  range_count_ = joined;
  piece_count_ = 0;
  written_count_ = 0;
  for (std::int64_t r = 0; r < range_count_; ++r) cut(ranges_[r], first, first_count);
  // No two pieces share a page, so the order is total and needs no stable sort (which would
  // allocate).
  std::sort(pieces_.get(), pieces_.get() + piece_count_, [](const Piece& a, const Piece& b) {
    return a.group != b.group ? a.group < b.group : a.pages.first < b.pages.first;
  });

  Unasked unasked;
  std::int64_t lines = 0, on_line = 0, line_chars = 0;
  bool spent = false;
  for (std::int64_t p = 0; p < piece_count_; ++p) {
    char text[kPageRangeText];
    const auto length = static_cast<std::int64_t>(format_page_range(text, pieces_[p].pages, SC_S));
    // Would not fit even on an empty line: it is counted as unasked without closing the current
    // line or spending a line.
    const bool too_long = budget.line_chars > 0 && length > budget.line_chars;
    // The 1 is the blank that would part the piece from the one before it.
    if (!spent && !too_long && on_line > 0 &&
        ((budget.per_line > 0 && on_line == budget.per_line) ||
         (budget.line_chars > 0 && line_chars + 1 + length > budget.line_chars))) {
      out.put('\n');
      on_line = 0;
    }
    // Once set it stays set, so no later, shorter piece slips in. With 2 ranges a line and 1 line,
    // the third piece ends the line above, finds 1 line used and is left out with all that follow.
    spent = spent || (!too_long && on_line == 0 && budget.lines > 0 && lines == budget.lines);
    if (spent || too_long) {
      unasked.bytes += wanted_in(pieces_[p].pages, unasked.pages);
      ++unasked.ranges;
      continue;
    }
    if (on_line == 0) {
      ++lines;
      line_chars = 0;
    } else {
      out.put(' ');
      ++line_chars;
    }
    out.put(std::string_view(text, static_cast<std::size_t>(length)));
    written_[written_count_++] = pieces_[p].pages;
    line_chars += length;
    ++on_line;
  }
  // Ends a line still open; one closed in the loop has on_line at 0 and gets no second line feed.
  if (on_line > 0) out.put('\n');
  return unasked;
}

}  // namespace imgrebuild::cover
