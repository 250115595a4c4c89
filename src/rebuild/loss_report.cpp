#include "rebuild/loss_report.h"

#include <cstdint>

namespace imgrebuild {
namespace {

// The first packet from `from` on, before `end`, that does not count as received; `end` when
// there is none. Most packets count: whole runs of them are passed over a chunk at a time, in
// a loop the compiler turns into vector instructions (the flags are 0 or 1).
std::int32_t next_lacked(const std::int32_t* received, std::int32_t from, std::int32_t end) {
  constexpr std::int32_t kChunk = 16;
  for (; end - from >= kChunk; from += kChunk) {
    std::int32_t all = 1;
    for (std::int32_t j = 0; j < kChunk; ++j) all &= received[from + j];
    if (all == 0) break;
  }
  while (from < end && received[from] != 0) ++from;
  return from;
}

}  // namespace

void print_loss_report(const Reception& reception, Console& console) {
  const std::int32_t* const result = reception.result();
  const std::int32_t mcomsize = reception.mcomsize();
  console.put("\r\n");
  std::int32_t loss_num = 0;
  for (std::int32_t k = next_lacked(result, 0, mcomsize); k < mcomsize;
       k = next_lacked(result, k + 1, mcomsize)) {
    console.put("PN=").put_number(k).put(" is lacked.\r\n");
    ++loss_num;
  }
  // The count of received packets reaches mcomsize at the last packet, when every one counts.
  if (mcomsize > 0 && loss_num == 0) console.put("loss num = 0.\r\n");
  console.put("loss_num=").put_number(loss_num).put("\r\n");
}

}  // namespace imgrebuild
