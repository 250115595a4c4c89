// The default report: one row per stretch, lines of at most 80 columns, LF line ends.
#pragma once

#include <cstddef>

#include "cover/survey/stretch.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// Rows of a stretch: its entries ("1-2,5"), range (SSC:SP-ESC:EP), dump file name (or their
// count when they do not fit the column), packets received / packets with an image byte, and
// the lacked packets as ranges, wrapped onto lines indented by 4 and cut after 4 lines with the
// count of the ranges left out; then its conflicts the same way, the other entries that placed
// first some of its bytes, and its problems, one a line. Then the problems of no stretch, the
// notes, the packet and the byte totals, and the verdict: "finished" or "not finished".
class TextSummary final : public SurveySink {
 public:
  explicit TextSummary(TextOut& out) : out_(out) {}
  void job(const Header& header) override;
  void stretch(const StretchVerdict& stretch) override;
  void finished(const Findings& findings) override;

 private:
  TextOut& out_;
};

// "forecast: N more passes for 95 %, M for 99 % (the first passes brought R % of their
// packets)", or "forecast: none (no first pass brought a packet)": the passes that bring the
// packets of `totals` still lacked at the rate of the first passes, as the summary and the page
// say it (without a line end), for totals that lack some.
void put_forecast_sentence(TextOut& out, const Totals& totals);

// Writes `runs` from column `column` on (0-based; the line holds that many characters already)
// as "3,13,15-17", within 80 columns, continuing on lines indented by 4, at most 4 lines in all;
// the ranges that do not fit are counted, " (+N more)". Ends with a line feed.
void put_wrapped_ranges(TextOut& out, int column, Span<PacketRange> runs);

// Writes the indexes of the entries listed (ascending; `count` in all) as ranges, "1-2,5", into
// `text` of `size` bytes; "+" follows when some are not listed. For ListedEntry and
// std::int32_t.
template <typename Entry>
void format_entries(char* text, std::size_t size, Span<Entry> entries, std::int32_t count);

}  // namespace imgrebuild::cover
