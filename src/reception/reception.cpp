#include "reception/reception.h"

namespace imgrebuild {

void Reception::entry_finished(const Entry& entry, std::int64_t mcomsize,
                               const std::int32_t* judge, Console& console) {
  const std::int32_t range[4] = {entry.SSC, entry.SP, entry.ESC, entry.EP};
  const bool merged = has_previous_ && range[0] == previous_[0] && range[1] == previous_[1] &&
                      range[2] == previous_[2] && range[3] == previous_[3];
  for (std::int64_t k = 0; k < mcomsize; ++k) {
    if (merged) result_[k] = judge[k] | judgeo_[k];
    judgeo_[k] = result_[k];
  }

  console.say("\r\n");
  std::int64_t total = 0;
  for (std::int64_t k = 0; k < mcomsize; ++k) {
    total += result_[k];
    if (result_[k] == 0) {
      console.say("PN=%lld is lacked.\r\n", static_cast<long long>(k));
      ++loss_num_;
    }
    if (total == mcomsize) console.say("loss num = 0.\r\n");
  }

  has_previous_ = true;
  for (int i = 0; i < 4; ++i) previous_[i] = range[i];
  for (std::int64_t k = 0; k < mcomsize; ++k) result_[k] = 0;
  console.say("loss_num=%d\r\n", loss_num_);
}

}  // namespace imgrebuild
