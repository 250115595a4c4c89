#include "cover/app/run_parts.h"

#include <algorithm>

#include "cover/report/message.h"
#include "cover/survey/problem.h"

namespace imgrebuild::cover {
namespace {

// The request lines' settings, which point into `plan` and `places`.
RequestOptions request_options(const Plan& plan, const Places& places) {
  const RequestSettings& s = plan.requests;
  RequestOptions r;
  r.per_line = s.per_line;
  r.packet_lists = s.packet_lists;
  r.conflicts = s.conflicts;
  // With a budget of characters a bare --requests leaves the ranges a line to it.
  if (s.budget.line_chars > 0 && s.bare) r.per_line = 0;
  r.budget.line_chars = s.budget.line_chars;
  r.budget.lines = s.budget.lines;
  r.budget.join = s.budget.join;
  r.first = s.first.data();
  r.first_count = static_cast<std::int32_t>(s.first.size());
  if (!s.domain.empty()) {
    r.domain = places.domain.data();
    r.domain_count = static_cast<std::int64_t>(places.domain.size());
  }
  r.ledger = places.ledger.get();
  r.ledger_settings = plan.ledger.settings;
  r.now = unix_time();
  return r;
}

// Stations' copies are kept with several JOBDIRs, --vote or --requests-for.
std::unique_ptr<Stations> stations_of(const Plan& plan) {
  const SurveySettings& s = plan.survey;
  if (s.job_dirs.size() < 2 && !s.vote && plan.requests.only_for.empty()) return nullptr;
  return std::make_unique<Stations>(static_cast<std::int32_t>(s.job_dirs.size()),
                                    requests_station(plan));
}

// Reads a job's header and stops there.
struct HeaderProbe final : JobObserver {
  Outcome job_started(const Header& h) override {
    header = h;
    read = true;
    return {Failure::kLineMissing, 0};
  }
  Header header;
  bool read = false;
};

}  // namespace

void ProblemLog::problem(const Problem& problem) { say_problem(err_, problem); }

void ProblemLog::note(const Note& note) { say_note(err_, note); }

Outcome InputGuard::may_read(const char* name, const char* path, const char* dir,
                             std::int64_t packets) {
  return confinement_ != nullptr ? confinement_->check(name, path, dir, packets) : Outcome{};
}

namespace {

// The coverage map's model, for --png, --html and --watch.
std::unique_ptr<MapModel> map_of(const Plan& plan, const Places& places) {
  return places.asked(OutputKind::kPng) || places.asked(OutputKind::kHtml) || plan.watch.on
             ? std::make_unique<MapModel>()
             : nullptr;
}

// The view, for --html, --metrics, --request-lines and --watch, with the map's model.
std::unique_ptr<View> view_of(const Plan& plan, const Places& places, const MapModel* map) {
  if (!plan.watch.on && !places.asked(OutputKind::kHtml) && !places.asked(OutputKind::kMetrics) &&
      !places.asked(OutputKind::kRequests)) {
    return nullptr;
  }
  auto view = std::make_unique<View>();
  view->map = map;
  return view;
}

}  // namespace

Drawings::Drawings(const Plan& plan, const Places& places)
    : map(map_of(plan, places)),
      png(places.asked(OutputKind::kPng) ? std::make_unique<CoverageMap>() : nullptr),
      view(view_of(plan, places, map.get())),
      builder(view ? std::make_unique<ViewBuilder>(*view) : nullptr) {}

RunParts::RunParts(const Plan& plan, Places& places, int argc, const char* const* argv,
                   TextOut& report, TextOut& err)
    : readers(places.dir()),
      drawings(plan, places),
      confinement(plan.survey.confine ? std::make_unique<Confinement>() : nullptr),
      guard(places.outputs, confinement.get()),
      survey(readers.first, plan.survey.job_dir),
      stations(stations_of(plan)),
      checksum(plan.survey.expect ? std::make_unique<Checksum>(plan.survey.expected) : nullptr),
      reports(report, err, request_options(plan, places)),
      digest(plan.watch.on ? std::make_unique<OutputDigest>() : nullptr),
      inputs(plan.watch.on ? std::make_unique<InputLog>() : nullptr) {
  // A watch leaves an output whose bytes have not changed as it is.
  if (digest && digest->usable()) places.outputs.digest_with(*digest);
  if (inputs) survey.log_inputs(*inputs);
  add_sinks(plan);
  survey.check_inputs(guard);
  survey.keep_conflicts(plan.survey.keep_conflicts);
  if (checksum) survey.expect(*checksum);
  if (stations) set_up_stations(plan, places);
  // A watch of one station reads on in what was appended, unless a checksum is checked.
  if (inputs && !stations && !checksum) {
    read_on = std::make_unique<ReadOn>(survey, readers.first, *inputs);
  }
  for (int i = 0; i < argc; ++i) {
    if (i > 0) command_line += ' ';
    command_line += argv[i];
  }
}

// The report's sink (none under --watch, which shows the survey through the view), the problems'
// and the drawings'.
void RunParts::add_sinks(const Plan& plan) {
  if (!plan.watch.on) {
    switch (plan.report) {
      case ReportKind::kRequests:
        survey.add_sink(reports.requests);
        break;
      case ReportKind::kJson:
        survey.add_sink(reports.json);
        break;
      case ReportKind::kCsv:
        survey.add_sink(reports.csv);
        break;
      case ReportKind::kText:
        survey.add_sink(reports.text);
        break;
    }
    survey.add_sink(reports.log);
  }
  if (drawings.map) survey.add_sink(*drawings.map);
  if (drawings.builder) survey.add_sink(*drawings.builder);
}

// The readers of the second and later JOBDIRs, and the survey and the request lines told of the
// stations.
void RunParts::set_up_stations(const Plan& plan, const Places& places) {
  const std::vector<std::string>& dirs = plan.survey.job_dirs;
  for (std::size_t k = 1; k < places.dirs.size(); ++k) {
    readers.more.push_back(std::make_unique<JobReader>(places.dirs[k]));
  }
  std::size_t longest = 0;
  for (const std::string& dir : dirs) {
    readers.dir_names.push_back(dir.c_str());
    longest = std::max(longest, dir.size());
  }
  survey.use_stations(*stations, readers.dir_names.data(), longest);
  for (std::size_t k = 0; k < dirs.size(); ++k) {
    if (!plan.requests.only_for.empty() && same_dir_name(dirs[k], plan.requests.only_for)) {
      reports.requests.only_station(*stations, static_cast<std::int32_t>(k));
    }
  }
}

Outcome job_file_refused(RunParts& run, JobReader& reader) {
  if (!run.confinement) return {};
  return run.confinement->check("file_info.txt", reader.path_of("file_info.txt"),
                                reader.dir().c_str(), -1);
}

Outcome read_stations(RunParts& run, const Plan& plan) {
  const std::vector<std::string>& dirs = plan.survey.job_dirs;
  const std::size_t stations = run.stations ? dirs.size() : 1;
  for (std::size_t k = 0; k < stations; ++k) {
    JobReader& reader = run.readers.of(k);
    if (k > 0) run.survey.begin_station(reader, dirs[k], static_cast<std::int32_t>(k));
    // Under --confine the job file too must lie in its directory, not lead out of it.
    Outcome outcome = job_file_refused(run, reader);
    if (run.inputs) {
      run.inputs->note_dir(reader.dir().empty() ? "." : reader.dir().c_str());
      run.inputs->note(reader.path_of("file_info.txt"));
    }
    if (!outcome.failed()) {
      outcome = reader.read(run.read_on ? static_cast<JobObserver&>(*run.read_on) : run.survey);
    }
    if (!outcome.failed()) continue;
    if (!run.survey.started()) return outcome;  // no header of the first job: nothing to survey
    run.survey.job_failed(outcome);
  }
  return {};
}

bool headers_differ(RunParts& run, const Plan& plan, TextOut& err) {
  const std::vector<std::string>& dirs = plan.survey.job_dirs;
  if (dirs.size() < 2) return false;
  // Under --confine a job file that leads out of its directory is not read here either: the
  // survey tells of it.
  if (job_file_refused(run, run.readers.first).failed()) return false;
  HeaderProbe first;
  (void)run.readers.first.read(first);
  if (!first.read) return false;
  for (std::size_t k = 1; k < dirs.size(); ++k) {
    if (job_file_refused(run, run.readers.of(k)).failed()) continue;
    HeaderProbe probe;
    (void)run.readers.of(k).read(probe);
    Problem p{};
    if (!probe.read || !set_header_mismatch(p, probe.header, first.header, dirs[0].c_str())) {
      continue;
    }
    std::string path;
    path.reserve(dirs[k].size() + 16);
    set_file(p, path, dirs[k], "file_info.txt");
    say_problem(err, p);
    return true;
  }
  return false;
}

}  // namespace imgrebuild::cover
