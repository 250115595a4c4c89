#include "entry/entry.h"

#include <cassert>
#include <cstring>
#include <optional>

#include "base/image.h"
#include "base/text.h"

namespace imgrebuild {

void read_entry_name(std::string_view line, Entry& entry) {
  assert(line.size() <= kMaxLineChars);
  std::memcpy(entry.na, line.data(), line.size());
  entry.na[line.size()] = '\0';
}

void read_entry(std::string_view line, Entry& entry) {
  read_entry_name(line, entry);

  next_token(line, '_');  // the prefix
  std::int32_t* const fields[] = {&entry.range.SSC, &entry.range.SP, &entry.range.ESC,
                                  &entry.range.EP};
  entry.complete = true;
  for (std::int32_t* field : fields) {
    const std::optional<std::int32_t> value = parse_decimal(next_token(line, '_'));
    *field = value.value_or(0);
    entry.complete = entry.complete && value.has_value();
  }
}

Range derive_range(const EntryRange& e, std::int32_t SC_S) {
  Range r{};
  r.pagecount = (std::int64_t{e.ESC} - e.SSC) * kSectorPages + (std::int64_t{e.EP} - e.SP) + 1;
  r.mcomsize = r.pagecount * kPageBytes / kPayloadBytes + 1;
  r.base =
      std::int64_t{e.SP} * kPageBytes + (std::int64_t{e.SSC} - SC_S) * kSectorPages * kPageBytes;
  r.limit = r.base + r.pagecount * kPageBytes;
  return r;
}

RangeFit range_fits(const Range& r) {
  // The division truncates toward zero, so a pagecount of -1 gives -1 + 1 = 0 and is refused here.
  if (r.mcomsize < 1) return {RangeRefusal::kEndsBeforeItBegins};
  if (r.mcomsize > kMaxPackets) return {RangeRefusal::kTooManyPages};
  if (r.base < 0) return {RangeRefusal::kBeforeSC_S};
  if (r.limit >= kImageBytes) return {RangeRefusal::kPastTheImage};
  return {RangeRefusal::kNone};
}

}  // namespace imgrebuild
