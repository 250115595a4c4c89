#include "reception/reception.h"

namespace imgrebuild {

void Reception::start_entry(std::int32_t mcomsize) {
  mcomsize_ = mcomsize;
  for (std::int32_t k = 0; k < mcomsize; ++k) judge_[k] = 0;
}

void Reception::entry_finished(const Entry& entry) {
  merged_ = has_previous_ && entry.range == previous_;
  for (std::int32_t k = 0; k < mcomsize_; ++k) {
    judgeo_[k] = merged_ ? (judge_[k] | judgeo_[k]) : judge_[k];
  }
  has_previous_ = true;
  previous_ = entry.range;
}

}  // namespace imgrebuild
