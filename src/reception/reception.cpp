/*
 * Gathers an entry's flags in judge_, then folds them into judgeo_, which outlives the entry.
 */
#include "reception/reception.h"

namespace imgrebuild {

void Reception::start_entry(std::int32_t mcomsize) {
  mcomsize_ = mcomsize;
  for (std::int32_t k = 0; k < mcomsize; ++k) judge_[k] = 0;
}

void Reception::entry_finished(const Entry& entry) {
  const std::int32_t range[4] = {entry.SSC, entry.SP, entry.ESC, entry.EP};
  merged_ = has_previous_ && range[0] == previous_[0] && range[1] == previous_[1] &&
            range[2] == previous_[2] && range[3] == previous_[3];
  // With judge_ 0,1 and judgeo_ 1,0 a merged entry gives 1,1, an unmerged one 0,1.
  for (std::int32_t k = 0; k < mcomsize_; ++k) {
    judgeo_[k] = merged_ ? (judge_[k] | judgeo_[k]) : judge_[k];
  }
  has_previous_ = true;
  // Overwritten only after the comparison above has used it.
  for (int i = 0; i < 4; ++i) previous_[i] = range[i];
}

}  // namespace imgrebuild
