/*
 * Walks the finished entry's map once, naming lacked packets in ascending order while it sums the
 * received flags.
 */
#include "rebuild/loss_report.h"

namespace imgrebuild {

void print_loss_report(const Reception& reception, Console& console) {
  const std::int32_t* const result = reception.result();
  const std::int32_t mcomsize = reception.mcomsize();
  console.say("\r\n");
  std::int32_t total = 0;
  std::int32_t loss_num = 0;
  for (std::int32_t k = 0; k < mcomsize; ++k) {
    total += result[k];
    if (result[k] == 0) {
      console.say("PN=%d is lacked.\r\n", k);
      ++loss_num;
    }
    // Flags are 0 or 1, so the sum reaches mcomsize only at the last k.
    if (total == mcomsize) console.say("loss num = 0.\r\n");
  }
  console.say("loss_num=%d\r\n", loss_num);
}

}  // namespace imgrebuild
