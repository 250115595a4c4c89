/*
 * Writes the page and then the metrics from one view, each through a callback that
 * OutputFiles::write() hands a stream; both use the same buffer, one after the other.
 */
#include "cover/app/view_files.h"

#include "cover/files/html_report.h"
#include "cover/files/metrics.h"
#include "cover/report/message.h"

namespace imgrebuild::cover {

bool write_view_files(OutputFiles& outputs, ViewFiles files, char* buffer, std::size_t bytes,
                      const View& view, const Options& options, TextOut& err) {
  // Goes false at the first failure and stays so, yet a page that fails does not keep the metrics
  // from being tried.
  bool ok = true;
  const char* const job_dir = options.job_dir.c_str();
  if (files.html >= 0) {
    ok &= !say_output_problem(err, outputs.write(files.html, buffer, bytes, [&](std::FILE* file) {
      return write_html(file, view, options.job_dirs, options.watch, options.interval_ms);
    }));
  }
  if (files.metrics >= 0) {
    ok &= !say_output_problem(
        err, outputs.write(files.metrics, buffer, bytes,
                           [&](std::FILE* file) { return write_metrics(file, view, job_dir); }));
  }
  return ok;
}

}  // namespace imgrebuild::cover
