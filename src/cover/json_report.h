// --format=json: one object with the header values, the stretches, the problems that belong to
// no stretch, and the totals. Written as the survey goes, one stretch a line.
#pragma once

#include "cover/stretch.h"
#include "cover/text_out.h"

namespace imgrebuild::cover {

class JsonReport final : public SurveySink {
 public:
  explicit JsonReport(TextOut& out) : out_(out) {}
  void job(const Header& header) override;
  void stretch(const Stretch& stretch) override;
  void finished(const Totals& totals, const Problem* loose, std::int32_t loose_kept) override;

 private:
  TextOut& out_;
  bool first_ = true;
};

}  // namespace imgrebuild::cover
