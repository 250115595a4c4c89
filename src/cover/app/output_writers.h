// What writes each kind of output from a survey: one row a kind, each writing through the run's
// outputs (guarded against the job's files and each other, written to a new file and renamed).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cover/app/plan.h"
#include "cover/files/coverage_map.h"
#include "cover/files/map_model.h"
#include "cover/files/output_file.h"
#include "cover/files/output_kind.h"
#include "cover/files/watch_view.h"
#include "cover/survey/image_account.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// What the outputs of a survey are made from. `map` and `view` are there when an output that is
// drawn from them is asked for.
struct OutputSource {
  const ImageAccount* account = nullptr;
  std::int64_t imagesize = 0;                  // as the job's header gives it
  const MapModel* map = nullptr;               // with --png, --html and --watch
  CoverageMap* png = nullptr;                  // with --png
  std::int64_t* map_cut_told = nullptr;        // with it: the stretches left out of it last told of
  const View* view = nullptr;                  // with --html, --metrics and --watch
  const char* command_line = "";               // for the mapfile's heading
  const std::uint8_t* page_letters = nullptr;  // the ledger's letters of the pages, or nullptr
  const Plan* plan = nullptr;
};

// Writes the outputs that `numbers` gives a number in `outputs` (-1 where one is not asked for),
// in the order of their kinds, with `buffer` (`bytes`) as the stream's buffer; only those made
// from the view when `view_only`. False, having said why on `err`, when one is not written.
bool write_survey_outputs(OutputFiles& outputs, const int (&numbers)[kOutputKinds],
                          const OutputSource& source, bool view_only, char* buffer,
                          std::size_t bytes, TextOut& err);

}  // namespace imgrebuild::cover
