#include "cover/app/output_writers.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "cover/files/html_report.h"
#include "cover/files/image_writer.h"
#include "cover/files/map_model.h"
#include "cover/files/mapfile.h"
#include "cover/files/metrics.h"
#include "cover/report/message.h"

namespace imgrebuild::cover {
namespace {

// The image's size, none when the header gives less.
std::int64_t size_of_image(const OutputSource& s) { return std::max(s.imagesize, std::int64_t{0}); }

bool write_png(std::FILE* file, const OutputSource& s) { return s.png->write(file, *s.map); }

// Said once for the run; under --watch again only when a survey leaves out another number.
void say_map_cut(const OutputSource& s, const std::string& name, TextOut& err) {
  if (s.map->stretches_left_out() == *s.map_cut_told) return;
  *s.map_cut_told = s.map->stretches_left_out();
  if (*s.map_cut_told > 0) {
    say_map_cut(err, name, *s.map_cut_told, kMapStretches, kMapStretchCells);
  }
}

bool write_mapfile_of(std::FILE* file, const OutputSource& s) {
  return write_mapfile(file, *s.account, size_of_image(s), s.command_line, s.page_letters);
}

bool write_image_of(std::FILE* file, const OutputSource& s) {
  return write_image(file, *s.account, size_of_image(s));
}

bool write_html_of(std::FILE* file, const OutputSource& s) {
  const Plan& plan = *s.plan;
  return write_html(file, *s.view, plan.survey.job_dirs, plan.watch.on, plan.watch.interval_ms);
}

bool write_metrics_of(std::FILE* file, const OutputSource& s) {
  return write_metrics(file, *s.view, s.plan->survey.job_dir.c_str());
}

// The request lines as the view holds them, whole lines only.
bool write_requests_of(std::FILE* file, const OutputSource& s) {
  const ViewText& lines = s.view->requests;
  const char* const start = lines.bytes.get();
  std::size_t n = lines.used;
  while (n > 0 && start[n - 1] != '\n') --n;
  return std::fwrite(start, 1, n, file) == n;
}

// Said when the view had no room for every request line.
void say_requests_cut(const OutputSource& s, const std::string& name, TextOut& err) {
  if (s.view->requests.cut) {
    say_requests_cut(err, name, static_cast<std::int64_t>(s.view->requests.room));
  }
}

struct OutputWriter {
  OutputKind kind;
  bool (*write)(std::FILE* file, const OutputSource& source);
  bool from_view;  // made from the view alone: written also when the first job's header is unread
  bool sized;      // as long as the image: its blocks are reserved before it is written
  // What is said after it is written (or not), under the name the user gave it; or nullptr.
  void (*after)(const OutputSource& source, const std::string& name, TextOut& err);
};

// One row a kind, in the order of the kinds.
constexpr OutputWriter kWriters[] = {
    {OutputKind::kPng, write_png, false, false, say_map_cut},
    {OutputKind::kMapfile, write_mapfile_of, false, false, nullptr},
    {OutputKind::kImage, write_image_of, false, true, nullptr},
    {OutputKind::kHtml, write_html_of, true, false, nullptr},
    {OutputKind::kMetrics, write_metrics_of, true, false, nullptr},
    {OutputKind::kRequests, write_requests_of, false, false, say_requests_cut},
};
constexpr bool in_kind_order() {
  int k = 0;
  for (const OutputWriter& writer : kWriters) {
    if (static_cast<int>(writer.kind) != k++) return false;
  }
  return k == kOutputKinds;
}
static_assert(in_kind_order(), "one writer a kind, in the order of the kinds");

}  // namespace

bool write_survey_outputs(OutputFiles& outputs, const int (&numbers)[kOutputKinds],
                          const OutputSource& source, bool view_only, char* buffer,
                          std::size_t bytes, TextOut& err) {
  bool ok = true;
  for (const OutputWriter& writer : kWriters) {
    const int k = numbers[static_cast<int>(writer.kind)];
    if (k < 0 || (view_only && !writer.from_view)) continue;
    ok &= !say_output_problem(
        err, outputs.write(
                 k, buffer, bytes, [&](std::FILE* file) { return writer.write(file, source); },
                 writer.sized ? size_of_image(source) : 0));
    if (writer.after != nullptr) writer.after(source, outputs.name(k), err);
  }
  return ok;
}

}  // namespace imgrebuild::cover
