// --requests[=N]: the lacked packets as lines to ask for them again.
#pragma once

#include "cover/stretch.h"
#include "cover/text_out.h"

namespace imgrebuild::cover {

// One line per stretch that lacks packets, "SSC:SP-ESC:EP 3,13,15-17", with at most
// `per_line` ranges; a stretch with more takes more lines, each with its range. LF line ends.
class Requests final : public SurveySink {
 public:
  Requests(TextOut& out, std::int32_t per_line) : out_(out), per_line_(per_line) {}
  void stretch(const Stretch& stretch) override;

 private:
  TextOut& out_;
  std::int32_t per_line_;
};

}  // namespace imgrebuild::cover
