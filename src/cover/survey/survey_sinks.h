// The reports a survey tells of what it finds, each event handed to every one in the order they
// were added.
#pragma once

#include <cassert>

#include "cover/survey/stretch.h"

namespace imgrebuild::cover {

class SurveySinks {
 public:
  static constexpr int kMaxSinks = 6;

  // Adds a report; at most kMaxSinks.
  void add(SurveySink& sink) {
    assert(count_ < kMaxSinks);
    sinks_[count_++] = &sink;
  }

  // Calls `event` of every report with `value`: tell(&SurveySink::problem, p).
  template <typename Value>
  void tell(void (SurveySink::*event)(const Value&), const Value& value) const {
    for (int k = 0; k < count_; ++k) (sinks_[k]->*event)(value);
  }

 private:
  SurveySink* sinks_[kMaxSinks] = {};
  int count_ = 0;
};

}  // namespace imgrebuild::cover
