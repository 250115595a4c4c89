// The files written from a survey's view: --html and --metrics, each through the run's outputs
// (guarded against the job's files and each other, written to a new file and renamed).
#pragma once

#include <cstddef>

#include "cover/app/options.h"
#include "cover/files/output_file.h"
#include "cover/files/watch_view.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// The numbers in OutputFiles of the page and the metrics, -1 where not asked for.
struct ViewFiles {
  int html = -1, metrics = -1;
};

// Writes the page and the metrics of `view` that `files` names through `outputs`, with `buffer`
// (`bytes`) as the stream's buffer; false, having said why on `err`, when one is not written.
bool write_view_files(OutputFiles& outputs, ViewFiles files, char* buffer, std::size_t bytes,
                      const View& view, const Options& options, TextOut& err);

}  // namespace imgrebuild::cover
