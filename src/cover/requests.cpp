#include "cover/requests.h"

namespace imgrebuild::cover {

void Requests::stretch(const Stretch& st) {
  for (std::int32_t r = 0; r < st.lacked_ranges; ++r) {
    if (r % per_line_ == 0) {
      out_.say("%d:%d-%d:%d ", st.SSC, st.SP, st.ESC, st.EP);
    } else {
      out_.put(',');
    }
    put_range(out_, st.lacked[r]);
    if (r % per_line_ == per_line_ - 1 || r + 1 == st.lacked_ranges) out_.put('\n');
  }
}

}  // namespace imgrebuild::cover
