#include "rebuild/loss_report.h"

namespace imgrebuild {

void print_loss_report(const Reception& reception, Console& console) {
  const std::int32_t* const result = reception.result();
  const std::int32_t mcomsize = reception.mcomsize();
  console.put("\r\n");
  std::int32_t total = 0;
  std::int32_t loss_num = 0;
  for (std::int32_t k = 0; k < mcomsize; ++k) {
    total += result[k];
    if (result[k] == 0) {
      console.put("PN=").put_number(k).put(" is lacked.\r\n");
      ++loss_num;
    }
    if (total == mcomsize) console.put("loss num = 0.\r\n");
  }
  console.put("loss_num=").put_number(loss_num).put("\r\n");
}

}  // namespace imgrebuild
