// Everything that a survey of the jobs needs, taken at once before anything is read: the readers,
// the survey and its sinks, the drawings, the guards and the buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/line_reader.h"
#include "cover/app/places.h"
#include "cover/app/plan.h"
#include "cover/files/confine.h"
#include "cover/files/coverage_map.h"
#include "cover/files/map_model.h"
#include "cover/files/output_digest.h"
#include "cover/files/output_file.h"
#include "cover/files/view_adapter.h"
#include "cover/report/csv_report.h"
#include "cover/report/json_report.h"
#include "cover/report/requests.h"
#include "cover/report/text_summary.h"
#include "cover/survey/checksum.h"
#include "cover/survey/input_log.h"
#include "cover/survey/read_on.h"
#include "cover/survey/stations.h"
#include "cover/survey/survey.h"
#include "cover/text/text_out.h"
#include "job/job_reader.h"

namespace imgrebuild::cover {

// Every problem and note on standard error, as it is found.
class ProblemLog final : public SurveySink {
 public:
  explicit ProblemLog(TextOut& err) : err_(err) {}
  void problem(const Problem& problem) override;
  void note(const Note& note) override;

 private:
  TextOut& err_;
};

// What the run checks of every dump file that a job names: it is no output, and under --confine
// it may be read.
class InputGuard final : public InputCheck {
 public:
  InputGuard(OutputFiles& outputs, Confinement* confinement)
      : outputs_(outputs), confinement_(confinement) {}
  void named(const char* path, const char* name) override { outputs_.check_input(path, name); }
  Outcome may_read(const char* name, const char* path, const char* dir,
                   std::int64_t packets) override;

 private:
  OutputFiles& outputs_;
  Confinement* confinement_;
};

// The job readers, one a station.
struct Readers {
  explicit Readers(const std::filesystem::path& first_dir) : first(first_dir) {}
  // Station k's reader.
  JobReader& of(std::size_t k) { return k == 0 ? first : *more[k - 1]; }
  std::size_t count() const { return 1 + more.size(); }

  JobReader first;
  std::vector<std::unique_ptr<JobReader>> more;  // with stations: the second and later JOBDIRs'
  std::vector<const char*> dir_names;            // with stations: every JOBDIR as given
  // The job files' lines, read once more for the names of their dump files before the outputs
  // are written.
  std::unique_ptr<LineReader> name_lines{new LineReader(std::size_t{1} << 16)};
};

// What a survey draws: the coverage map's model for --png, --html and --watch, its PNG for --png,
// the view (with the model) for --html, --metrics and --watch.
struct Drawings {
  Drawings(const Plan& plan, const Places& places);
  std::unique_ptr<MapModel> map;
  std::unique_ptr<CoverageMap> png;
  std::unique_ptr<View> view;
  std::unique_ptr<ViewBuilder> builder;
  std::int64_t map_cut_told = 0;  // the stretches left out of the map last told of
};

// What a survey says on standard output and standard error.
struct Reports {
  Reports(TextOut& report, TextOut& err, const RequestOptions& request_options)
      : log(err), text(report), json(report), csv(report), requests(report, request_options) {}
  ProblemLog log;
  TextSummary text;
  JsonReport json;
  CsvReport csv;
  Requests requests;
};

// The buffer of the file being written, taken at the start: stdio would otherwise allocate one at
// the first write.
inline constexpr std::size_t kFileBufferBytes = std::size_t{1} << 16;

// Everything a survey needs (may throw std::bad_alloc).
struct RunParts {
  RunParts(const Plan& plan, Places& places, int argc, const char* const* argv, TextOut& report,
           TextOut& err);

  Readers readers;
  Drawings drawings;
  std::unique_ptr<Confinement> confinement;  // for --confine
  InputGuard guard;
  Survey survey;
  std::unique_ptr<Stations> stations;  // with several JOBDIRs, --vote or --requests-for
  std::unique_ptr<Checksum> checksum;  // with --expect
  Reports reports;
  std::unique_ptr<OutputDigest> digest;  // under --watch
  std::unique_ptr<InputLog> inputs;      // likewise: the files each survey read
  std::unique_ptr<ReadOn> read_on;       // likewise, of one station: the reading to read on from
  std::string command_line;              // for the mapfile's heading
  std::unique_ptr<char[]> file_buffer{new char[kFileBufferBytes]};

 private:
  void add_sinks(const Plan& plan);
  void set_up_stations(const Plan& plan, const Places& places);
};

// Under --confine, why the job file of `reader` is not to be read; no failure when it may be, or
// without --confine.
Outcome job_file_refused(RunParts& run, JobReader& reader);

// Reads every station's job in the order given. Returns the failure that leaves nothing to
// survey (the first job's header unread); any other is one of the survey's problems.
Outcome read_stations(RunParts& run, const Plan& plan);

// With several JOBDIRs: says so and returns true when a job's imagesize or SC_S differs from the
// first job's (the first that differs is named). A job whose header cannot be read is left to
// the survey, which tells of it.
bool headers_differ(RunParts& run, const Plan& plan, TextOut& err);

}  // namespace imgrebuild::cover
