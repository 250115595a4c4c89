#include "jobfile/range_text.h"

#include "base/image.h"

namespace imgrebuild::jobfile {

std::string range_refusal(const Entry& entry, std::int32_t SC_S) {
  const Range range = derive_range(entry.range, SC_S);
  const RangeRefusal refusal = range_fits(range).refusal;
  std::string why;
  if (!entry.complete) {
    why = "a range number is missing (PREFIX_SSC_SP_ESC_EP)";
  } else if (refusal == RangeRefusal::kNone) {
    return "";
  } else if (refusal == RangeRefusal::kEndsBeforeItBegins) {
    why = "it ends before it begins";
  } else if (refusal == RangeRefusal::kTooManyPages) {
    why = std::to_string(range.pagecount) + " pages, more than " + std::to_string(kMaxPages);
  } else if (refusal == RangeRefusal::kBeforeSC_S) {
    why = "it begins before sector SC_S";
  } else {
    why = "it ends past the largest image (" + std::to_string(kImageBytes) + " bytes)";
  }
  return "range refused: " + why;
}

}  // namespace imgrebuild::jobfile
