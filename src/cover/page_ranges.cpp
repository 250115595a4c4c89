#include "cover/page_ranges.h"

#include "entry/entry.h"

namespace imgrebuild::cover {

PageRange pages_of(std::int64_t first, std::int64_t end) {
  return {first / kPageBytes, (end - 1) / kPageBytes};
}

void put_page_range(TextOut& out, const PageRange& range, std::int64_t SC_S) {
  out.say("%lld:%lld-%lld:%lld", static_cast<long long>(SC_S + range.first / kSectorPages),
          static_cast<long long>(range.first % kSectorPages),
          static_cast<long long>(SC_S + range.last / kSectorPages),
          static_cast<long long>(range.last % kSectorPages));
}

}  // namespace imgrebuild::cover
