#include "cover/app/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/image.h"
#include "base/line_reader.h"
#include "base/platform.h"
#include "base/version.h"
#include "cover/app/options.h"
#include "cover/app/output_writers.h"
#include "cover/files/confine.h"
#include "cover/files/coverage_map.h"
#include "cover/files/file_system.h"
#include "cover/files/image_writer.h"
#include "cover/files/mapfile.h"
#include "cover/files/output_digest.h"
#include "cover/files/output_file.h"
#include "cover/files/view_adapter.h"
#include "cover/report/csv_report.h"
#include "cover/report/domain.h"
#include "cover/report/exit_status.h"
#include "cover/report/json_report.h"
#include "cover/report/ledger.h"
#include "cover/report/message.h"
#include "cover/report/requests.h"
#include "cover/report/text_summary.h"
#include "cover/survey/forecast.h"
#include "cover/survey/read_on.h"
#include "cover/survey/stations.h"
#include "cover/survey/survey.h"
#include "cover/text/escape.h"
#include "cover/watch/watch.h"
#include "dump/packet_line.h"
#include "job/job_reader.h"

namespace imgrebuild::cover {
namespace {

// Every problem and note on standard error, as it is found.
class ProblemLog final : public SurveySink {
 public:
  explicit ProblemLog(TextOut& err) : err_(err) {}
  void problem(const Problem& problem) override { say_problem(err_, problem); }
  void note(const Note& note) override { say_note(err_, note); }

 private:
  TextOut& err_;
};

std::filesystem::path resolve(const std::filesystem::path& cwd, const std::string& name) {
  std::filesystem::path path(name);
  if (cwd.empty() || path.is_absolute()) return path;
  return name.empty() ? cwd : cwd / path;
}

// The longest of the job directories' names, resolved.
std::size_t longest_of(const std::vector<std::filesystem::path>& dirs) {
  std::size_t n = 0;
  for (const std::filesystem::path& dir : dirs) n = std::max(n, dir.string().size());
  return n;
}

std::vector<std::filesystem::path> dirs_of(const Options& options,
                                           const std::filesystem::path& cwd) {
  std::vector<std::filesystem::path> dirs;
  for (const std::string& dir : options.job_dirs) dirs.push_back(resolve(cwd, dir));
  return dirs;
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

// Where a run reads and writes, from the options and the caller's directory.
struct Places {
  explicit Places(std::vector<std::filesystem::path> job_dirs)
      : dirs(std::move(job_dirs)),
        dir(dirs.front()),
        outputs(longest_of(dirs) + 1 + kMaxLineChars) {
    for (const std::filesystem::path& d : dirs) {
      dir_names.push_back(d.string());
      job_files.push_back((d / "file_info.txt").string());
      images.push_back((d / "output.bin").string());
    }
  }
  std::vector<std::filesystem::path> dirs;  // every JOBDIR, in order; dir is the first
  // Each JOBDIR's name, its file_info.txt and its output.bin, as opened.
  std::vector<std::string> dir_names, job_files, images;
  std::filesystem::path dir;
  OutputFiles outputs;
  int output[kOutputKinds] = {-1, -1, -1, -1, -1};  // each kind's number in `outputs`, or -1
  // --ledger, appended to and never written by `outputs`, but guarded with them.
  int ledger_output = -1;
  bool clashed = false;            // the last outputs_clash(): nothing of that survey is written
  std::vector<PageRange> first;    // --first
  std::vector<ByteRange> domain;   // --domain's finished blocks
  std::unique_ptr<Ledger> ledger;  // --ledger
  std::string ledger_path;         // as given
  std::string ledger_file;         // as opened

  bool asked(OutputKind kind) const { return output[static_cast<int>(kind)] >= 0; }
};

// The request lines' options, which point into `places`.
RequestOptions request_options(const Options& options, const Places& places) {
  RequestOptions r;
  r.per_line = options.requests;
  r.packet_lists = options.packet_lists;
  r.conflicts = options.conflicts;
  // With a budget of characters a bare --requests leaves the ranges a line to it.
  if (options.budget_chars > 0 && options.bare_requests) r.per_line = 0;
  r.budget.line_chars = options.budget_chars;
  r.budget.lines = options.budget_lines;
  r.budget.join = options.join;
  r.first = places.first.data();
  r.first_count = static_cast<std::int32_t>(places.first.size());
  if (!options.domain.empty()) {
    r.domain = places.domain.data();
    r.domain_count = static_cast<std::int64_t>(places.domain.size());
  }
  r.ledger = places.ledger.get();
  r.ledger_settings = {options.hold_off, options.give_up, options.drop_given_up};
  r.now = unix_time();
  return r;
}

std::unique_ptr<Places> places_of(const Options& options, const std::filesystem::path& cwd) {
  auto places = std::make_unique<Places>(dirs_of(options, cwd));
  auto output = [&](const char* option, const std::string& name) {
    return places->outputs.add(option, name, resolve(cwd, name).string());
  };
  for (int kind = 0; kind < kOutputKinds; ++kind) {
    const std::string& name = options.outputs[kind];
    if (!name.empty())
      places->output[kind] = output(option_of(static_cast<OutputKind>(kind)), name);
  }
  if (!options.ledger.empty()) places->ledger_output = output("--ledger", options.ledger);
  for (const auto& [first, last] : options.first) places->first.push_back({first, last});
  return places;
}

// Says so and returns true when an output is a job's file_info.txt or output.bin, or another
// output.
bool names_a_job_file(Places& places, TextOut& err) {
  for (std::size_t k = 0; k < places.dirs.size(); ++k) {
    if (say_output_problems(err, places.outputs.clash_before_reading(places.job_files[k].c_str(),
                                                                     places.images[k].c_str()))) {
      return true;
    }
  }
  return false;
}

// The buffer of the file being written, taken at the start: stdio would otherwise allocate one at
// the first write.
constexpr std::size_t kFileBufferBytes = std::size_t{1} << 16;

// What the run checks of every dump file that a job names: it is no output, and under --confine
// it may be read.
class InputGuard final : public InputCheck {
 public:
  InputGuard(OutputFiles& outputs, Confinement* confinement)
      : outputs_(outputs), confinement_(confinement) {}
  void named(const char* path, const char* name) override { outputs_.check_input(path, name); }
  Outcome may_read(const char* name, const char* path, const char* dir,
                   std::int64_t packets) override {
    return confinement_ != nullptr ? confinement_->check(name, path, dir, packets) : Outcome{};
  }

 private:
  OutputFiles& outputs_;
  Confinement* confinement_;
};

// Everything a survey needs, taken at once before anything is read (may throw std::bad_alloc).
struct Run {
  Run(const Options& options, Places& places, int argc, const char* const* argv, TextOut& report,
      TextOut& err)
      : reader(places.dir),
        map(places.asked(OutputKind::kPng) ? std::make_unique<CoverageMap>() : nullptr),
        view(options.watch || places.asked(OutputKind::kHtml) || places.asked(OutputKind::kMetrics)
                 ? std::make_unique<View>()
                 : nullptr),
        builder(view ? std::make_unique<ViewBuilder>(*view) : nullptr),
        confinement(options.confine ? std::make_unique<Confinement>() : nullptr),
        guard(places.outputs, confinement.get()),
        survey(reader, options.job_dir),
        stations(stations_of(options)),
        checksum(options.expect ? std::make_unique<Checksum>(options.expected) : nullptr),
        log(err),
        text(report),
        json(report),
        csv(report),
        requests(report, request_options(options, places)),
        digest(options.watch ? std::make_unique<OutputDigest>() : nullptr),
        inputs(options.watch ? std::make_unique<InputLog>() : nullptr) {
    // A watch leaves an output whose bytes have not changed as it is.
    if (digest && digest->usable()) places.outputs.digest_with(*digest);
    if (inputs) survey.log_inputs(*inputs);
    if (options.watch) {
      // The watch shows the survey through the view.
    } else if (options.requests > 0) {
      survey.add_sink(requests);
    } else if (options.format == Format::kJson) {
      survey.add_sink(json);
    } else if (options.format == Format::kCsv) {
      survey.add_sink(csv);
    } else {
      survey.add_sink(text);
    }
    if (!options.watch) survey.add_sink(log);
    if (map) survey.add_sink(*map);
    if (builder) survey.add_sink(*builder);
    survey.check_inputs(guard);
    survey.keep_conflicts(options.keep_conflicts);
    if (checksum) survey.expect(*checksum);
    if (stations) set_up_stations(options, places);
    read_on = read_on_of(*this);
    for (int i = 0; i < argc; ++i) {
      if (i > 0) command_line += ' ';
      command_line += argv[i];
    }
  }

  // The readers of the second and later JOBDIRs, and the survey and the request lines told of
  // the stations.
  void set_up_stations(const Options& options, const Places& places) {
    for (std::size_t k = 1; k < places.dirs.size(); ++k) {
      more_readers.push_back(std::make_unique<JobReader>(places.dirs[k]));
    }
    std::size_t longest = 0;
    for (const std::string& dir : options.job_dirs) {
      dir_names.push_back(dir.c_str());
      longest = std::max(longest, dir.size());
    }
    survey.use_stations(*stations, dir_names.data(), longest);
    for (std::size_t k = 0; k < options.job_dirs.size(); ++k) {
      if (!options.requests_for.empty() &&
          same_dir_name(options.job_dirs[k], options.requests_for)) {
        requests.only_station(*stations, static_cast<std::int32_t>(k));
      }
    }
  }

  // Stations' copies are kept with several JOBDIRs, --vote or --requests-for.
  static std::unique_ptr<Stations> stations_of(const Options& options) {
    if (options.job_dirs.size() < 2 && !options.vote && options.requests_for.empty()) {
      return nullptr;
    }
    std::int32_t requests_station = -1;
    for (std::size_t k = 0; k < options.job_dirs.size(); ++k) {
      if (!options.requests_for.empty() && requests_station < 0 &&
          same_dir_name(options.job_dirs[k], options.requests_for)) {
        requests_station = static_cast<std::int32_t>(k);
      }
    }
    return std::make_unique<Stations>(static_cast<std::int32_t>(options.job_dirs.size()),
                                      requests_station);
  }
  // A watch of one station reads on in what was appended, unless a checksum is checked.
  static std::unique_ptr<ReadOn> read_on_of(Run& run) {
    if (!run.inputs || run.stations || run.checksum) return nullptr;
    return std::make_unique<ReadOn>(run.survey, run.reader, *run.inputs);
  }
  // Station k's reader: the first station's is `reader`.
  JobReader& reader_of(std::size_t k) { return k == 0 ? reader : *more_readers[k - 1]; }

  JobReader reader;
  std::unique_ptr<CoverageMap> map;
  std::unique_ptr<View> view;  // for --html, --metrics and --watch
  std::unique_ptr<ViewBuilder> builder;
  std::unique_ptr<Confinement> confinement;  // for --confine
  InputGuard guard;
  Survey survey;
  std::unique_ptr<Stations> stations;
  std::unique_ptr<Checksum> checksum;  // with --expect
  std::vector<std::unique_ptr<JobReader>> more_readers;
  std::vector<const char*> dir_names;
  ProblemLog log;
  TextSummary text;
  JsonReport json;
  CsvReport csv;
  Requests requests;
  std::unique_ptr<OutputDigest> digest;  // under --watch
  std::unique_ptr<InputLog> inputs;      // likewise: the files each survey read
  std::unique_ptr<ReadOn> read_on;       // likewise, of one station: the reading to read on from
  std::string command_line;              // for the mapfile's heading
  std::int64_t map_cut_told = 0;         // the stretches left out of the map last told of
  std::unique_ptr<char[]> file_buffer{new char[kFileBufferBytes]};
  // The job files' lines, read once more for the names of their dump files before the outputs
  // are written.
  std::unique_ptr<LineReader> name_lines{new LineReader(std::size_t{1} << 16)};
};

// Before anything of a survey is written: says so and returns true when an output would
// replace a file of a job. Every output is checked against every JOBDIR's file_info.txt and
// output.bin, the dump files of the entries read and of every line of each job file past its
// header (past numfile too), and, for a job whose file was not read whole, against its
// directory: there its files are not all known.
bool outputs_clash(Run& run, Places& places, const Options& options, TextOut& err) {
  OutputFiles& outputs = places.outputs;
  places.clashed = true;
  if (names_a_job_file(places, err)) return true;
  for (std::size_t k = 0; k < places.dirs.size(); ++k) {
    run.reader_of(k).each_dump_name(
        *run.name_lines,
        [](const char* path, const char* name, void* to) {
          static_cast<OutputFiles*>(to)->check_input(path, name);
        },
        &outputs);
    if (!run.survey.read_whole(static_cast<std::int32_t>(k))) {
      outputs.check_dir(places.dir_names[k].c_str(), options.job_dirs[k].c_str());
    }
  }
  places.clashed = say_output_problems(err, outputs.clash_with_inputs());
  return places.clashed;
}

// What the outputs of the last survey are made from.
OutputSource source_of(Run& run, const Options& options) {
  OutputSource source;
  source.account = &run.survey.account();
  source.imagesize = run.survey.header().imagesize;
  source.map = run.map.get();
  source.map_cut_told = &run.map_cut_told;
  source.view = run.view.get();
  source.command_line = run.command_line.c_str();
  source.page_letters = options.ledger.empty() ? nullptr : run.requests.page_letters();
  source.options = &options;
  return source;
}

// Writes the outputs that were asked for; false when one is not written.
bool write_outputs(Run& run, Places& places, const Options& options, TextOut& err) {
  if (outputs_clash(run, places, options, err)) return false;
  // What runs killed outright left beside the outputs, now that the job's files are known.
  places.outputs.remove_stale();
  return write_survey_outputs(places.outputs, places.output, source_of(run, options), false,
                              run.file_buffer.get(), kFileBufferBytes, err);
}

// With several JOBDIRs: says so and returns true when a job's imagesize or SC_S differs from the
// first job's (the first that differs is named). A job whose header cannot be read is left to
// the survey, which tells of it.
bool headers_differ(Run& run, const Options& options, TextOut& err) {
  if (options.job_dirs.size() < 2) return false;
  // Under --confine a job file that leads out of its directory is not read here either: the
  // survey tells of it.
  const auto refused = [&](JobReader& reader) {
    return run.confinement &&
           run.confinement
               ->check("file_info.txt", reader.path_of("file_info.txt"), reader.dir().c_str(), -1)
               .failed();
  };
  if (refused(run.reader)) return false;
  HeaderProbe first;
  (void)run.reader.read(first);
  if (!first.read) return false;
  for (std::size_t k = 1; k < options.job_dirs.size(); ++k) {
    if (refused(run.reader_of(k))) continue;
    HeaderProbe probe;
    (void)run.reader_of(k).read(probe);
    Problem p{};
    if (!probe.read ||
        !set_header_mismatch(p, probe.header, first.header, options.job_dirs[0].c_str())) {
      continue;
    }
    std::string path;
    path.reserve(options.job_dirs[k].size() + 16);
    set_file(p, path, options.job_dirs[k], "file_info.txt");
    say_problem(err, p);
    return true;
  }
  return false;
}

// Reads every station's job in the order given. Returns the failure that leaves nothing to
// survey (the first job's header unread); any other is one of the survey's problems.
Outcome read_stations(Run& run, const Options& options) {
  const std::size_t stations = run.stations ? options.job_dirs.size() : 1;
  for (std::size_t k = 0; k < stations; ++k) {
    if (k > 0) {
      run.survey.begin_station(run.reader_of(k), options.job_dirs[k], static_cast<std::int32_t>(k));
    }
    JobReader& reader = run.reader_of(k);
    // Under --confine the job file too must lie in its directory, not lead out of it.
    Outcome outcome = run.confinement
                          ? run.confinement->check("file_info.txt", reader.path_of("file_info.txt"),
                                                   reader.dir().c_str(), -1)
                          : Outcome{};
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

// A survey that ended at the first job's header (`outcome`): the problem said, the JSON
// object of the error, the page and the metrics as far as they are asked for and not kept off a
// file of a job. Returns what the run comes to: trouble.
RunResult header_unread(Run& run, Places& places, const Options& options, const Outcome& outcome,
                        TextOut& report, TextOut& err) {
  Survey& survey = run.survey;
  const Problem& p = survey.header_failed(outcome);
  if (!options.watch) run.log.problem(p);
  if (options.format == Format::kJson && options.requests == 0 && !options.watch) {
    // Whoever reads the JSON gets an object still, with the error in it.
    put_json_error(report, p);
    report.flush();
  }
  if (run.builder) {
    // The page and the metrics say so too; there is no map to draw.
    run.builder->problem(p);
    run.builder->header_failed(survey.totals(), p);
    run.builder->complete(exit_status(kTrouble), unix_time());
    if (!outputs_clash(run, places, options, err)) {
      (void)write_survey_outputs(places.outputs, places.output, source_of(run, options), true,
                                 run.file_buffer.get(), kFileBufferBytes, err);
    }
    err.flush();
  }
  return kTrouble;
}

// With --ledger: says where the wanted pages stand and appends the lines just asked for; false
// when the ledger cannot be written.
bool keep_ledger(Run& run, Places& places, TextOut& err) {
  const HistoryCounts& h = run.requests.history();
  say_message(err, "note: " + places.ledger_path,
              "%lld pages never asked, %lld in flight, %lld asked again, %lld given up",
              static_cast<long long>(h.never_asked), static_cast<long long>(h.in_flight),
              static_cast<long long>(h.asked_again), static_cast<long long>(h.given_up));
  const RequestPlan& plan = run.requests.plan();
  const std::int64_t wanted = h.never_asked + h.in_flight + h.asked_again +
                              (run.requests.drops_given_up() ? 0 : h.given_up);
  if (wanted > 0) {
    const Forecast f = forecast(wanted, h.asks_past, h.asks_answered);
    // A budget that leaves pages out adds a pass for each time it holds them back.
    std::int64_t held_back = 0;
    std::int64_t written_pages = 0;
    for (std::int64_t k = 0; k < plan.written(); ++k)
      written_pages += plan.written_ranges()[k].pages();
    if (run.requests.unasked().pages > 0 && written_pages > 0)
      held_back = (run.requests.unasked().pages + written_pages - 1) / written_pages;
    if (f.passes_95 < 0) {
      say_message(err, "note: " + places.ledger_path,
                  "forecast: none (no ask of the ledger has had its chance yet, or none arrived)");
    } else {
      // The per cent signs as arguments: the fixed text stays words alone.
      say_message(err, "note: " + places.ledger_path,
                  "forecast: %lld more passes for 95 %s, %lld for 99 %s (%.1f %s of the asks "
                  "arrived; %lld of them for the budget)",
                  static_cast<long long>(f.passes_95) + held_back, "%",
                  static_cast<long long>(f.passes_99) + held_back, "%", 100.0 * f.rate, "%",
                  static_cast<long long>(held_back));
    }
  }
  if (plan.written() == 0) return true;
  const std::string wrong = places.ledger->append(
      places.ledger_file.c_str(), unix_time(), run.requests.numfile(), plan.written_ranges(),
      plan.written(), run.requests.SC_S(), run.file_buffer.get(), kFileBufferBytes);
  if (wrong.empty()) return true;
  say_message(err, places.ledger_path, "%s", wrong.c_str());
  return false;
}

// What a survey comes to, with `trouble` besides its problems: the image judged; with the page
// ranges of --ledger its pages, or those of --domain the domain alone.
RunResult judged(const Run& run, const Options& options, bool page_ranges, bool ledger,
                 bool trouble) {
  const Totals& totals = run.survey.totals();
  const bool problems = trouble || totals.problems > 0;
  if (page_ranges && ledger) {
    const HistoryCounts& h = run.requests.history();
    return {problems, h.never_asked + h.in_flight + h.asked_again > 0, h.given_up > 0};
  }
  // Only the domain is judged: finished when the request lines want nothing of it.
  if (page_ranges && !options.domain.empty()) {
    return {problems, run.requests.wanted_bytes() > 0, false};
  }
  return result_of(totals, trouble);
}

// One survey of the job: the report (none under --watch) and the files asked for. Returns what it
// comes to. With `read_on`, the survey has read on from the last one instead (ReadOn::read_on()).
RunResult survey_job(Run& run, Places& places, const Options& options, TextOut& report,
                     TextOut& err, bool read_on = false) {
  Survey& survey = run.survey;
  if (const Outcome outcome = read_on ? Outcome{} : read_stations(run, options); outcome.failed()) {
    if (!survey.started()) return header_unread(run, places, options, outcome, report, err);
    survey.job_failed(outcome);
  }
  survey.finish();
  const bool report_failed = !report.flush();
  if (report_failed) say_message(err, "standard output", "cannot be written");
  const bool page_ranges = options.requests > 0 && !options.packet_lists && !options.watch;
  if (page_ranges && run.requests.unasked().ranges > 0) {
    const Unasked& unasked = run.requests.unasked();
    say_message(err, "note: request lines",
                "%lld bytes in %lld pages remain unasked, in %lld ranges that the budget has "
                "no room for",
                static_cast<long long>(unasked.bytes), static_cast<long long>(unasked.pages),
                static_cast<long long>(unasked.ranges));
  }
  // The page and the metrics tell the status before the outputs are written.
  if (run.builder && run.inputs) {
    run.view->newest_dump = static_cast<double>(run.inputs->newest_dump()) / 1e9;
  }
  if (run.builder) {
    run.builder->complete(exit_status(result_of(survey.totals(), report_failed)), unix_time());
  }
  bool trouble = !write_outputs(run, places, options, err) || report_failed;
  err.flush();
  const bool ledger = page_ranges && places.ledger;
  if (ledger) {
    // A ledger that is a file of a job is not appended to, as no output is written then.
    trouble |= places.clashed || !keep_ledger(run, places, err);
  }
  return judged(run, options, page_ranges, ledger, trouble);
}

// The surveys of --watch: the one Run, emptied before each, so that nothing is taken anew.
class WatchSurveys final : public Surveys {
 public:
  WatchSurveys(Run& run, Places& places, const Options& options, TextOut& report, TextOut& err)
      : run_(run), places_(places), options_(options), report_(report), err_(err) {}
  RunResult survey(bool hold_unterminated) override {
    // Nothing read has changed, nor any output: the survey would read the same bytes and find
    // its outputs as they are. It is left out but for its time, which the view shows (the
    // files keep the time of the survey that wrote them). Not after a survey that held a line
    // back, which its writer may have closed since, nor when lines are now held or no longer.
    if (surveyed_ && !held() && hold_unterminated == held_last_ && run_.inputs->unchanged() &&
        places_.outputs.as_written()) {
      run_.view->time = unix_time();
      return result_;
    }
    if (run_.map) run_.map->reset();
    run_.builder->start();
    for (std::size_t k = 0; k <= run_.more_readers.size(); ++k) {
      run_.reader_of(k).set_hold_unterminated(hold_unterminated);
    }
    // Where the dump files only grew, the survey reads what was appended; else every file.
    const bool read_on = surveyed_ && run_.read_on && run_.read_on->read_on();
    if (!read_on) {
      run_.inputs->clear();
      run_.survey.reset();
      places_.outputs.forget_inputs();
      if (run_.read_on) run_.read_on->clear();
    }
    result_ = survey_job(run_, places_, options_, report_, err_, read_on);
    held_last_ = hold_unterminated;
    surveyed_ = true;
    return result_;
  }
  bool held() const override {
    bool held = run_.reader.held();
    for (const std::unique_ptr<JobReader>& reader : run_.more_readers) held |= reader->held();
    return held;
  }

 private:
  Run& run_;
  Places& places_;
  const Options& options_;
  TextOut& report_;
  TextOut& err_;
  bool surveyed_ = false;   // a survey has read the jobs
  bool held_last_ = false;  // its hold_unterminated
  RunResult result_;        // what it came to
};

// The watch of the job directories and every output of the run, taken before the jobs are read.
std::unique_ptr<Watch> watch_of(const Places& places, const Options& options,
                                const std::filesystem::path& cwd, TextOut& report,
                                bool out_is_terminal) {
  WatchSettings settings;
  settings.dir_count = static_cast<int>(std::min<std::size_t>(places.dirs.size(), kMaxStations));
  for (int d = 0; d < settings.dir_count; ++d) settings.dirs[d] = places.dirs[d];
  for (int kind = 0; kind < kOutputKinds; ++kind) {
    if (!options.outputs[kind].empty())
      settings.outputs[kind] = resolve(cwd, options.outputs[kind]);
  }
  settings.interval_ms = options.interval_ms;
  settings.settle_ms = options.settle_ms;
  settings.until_finished = options.until_finished;
  settings.terminal = out_is_terminal && options.format != Format::kJson;
  return std::make_unique<Watch>(settings, report);
}

// Reads the ledger and the domain of the request lines, when they are given; false, having said
// why, when one cannot be used.
bool read_request_inputs(const Options& options, const std::filesystem::path& cwd, Places& places,
                         TextOut& err) {
  if (!options.ledger.empty()) {
    places.ledger_path = options.ledger;
    places.ledger_file = resolve(cwd, options.ledger).string();
    places.ledger = std::make_unique<Ledger>();
    // The ledger is one of the outputs (names_a_job_file() and outputs_clash() guard it).
    std::vector<std::int64_t> skipped;
    const std::string wrong = places.ledger->read(places.ledger_file.c_str(), skipped);
    if (!wrong.empty()) {
      say_message(err, options.ledger, "%s", wrong.c_str());
      return false;
    }
    for (const std::int64_t line : skipped) {
      say_message(err, "note: " + options.ledger, "line %lld: no record; skipped",
                  static_cast<long long>(line));
    }
  }
  if (!options.domain.empty()) {
    const std::string wrong =
        read_domain(resolve(cwd, options.domain).string().c_str(), places.domain);
    if (!wrong.empty()) {
      say_message(err, options.domain, "%s", wrong.c_str());
      return false;
    }
  }

  return true;
}

RunResult run_job(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                  const std::filesystem::path& cwd, bool out_is_terminal) {
  // The two buffers are not taken on the stack, which may have no room for them.
  const auto err_buffer = std::make_unique<TextOut>(err);
  const auto report_buffer = std::make_unique<TextOut>(out);
  TextOut& err_out = *err_buffer;
  TextOut& report = *report_buffer;
  Options options;
  const std::string usage = parse_options(argc, argv, options);
  if (usage.empty() && (options.help || options.version)) {
    if (options.help) {
      report.put(kUsage);
      report.say("Report problems through %s.\nThe manual: imgcover(1)\n", kReportTo);
    } else {
      report.say("imgcover %s\n", kVersion);
      for (const char* line : kCopyrightLines) report.say("%s\n", line);
    }
    return {!report.flush(), false, false};
  }
  // A number after a bare --requests that names no directory is told of in place of any other
  // usage error, which it is the likely cause of: `--requests 8` and 64 directories would
  // otherwise be told that at most 64 JOBDIRs may be given.
  if (options.requests_value_at >= 0) {
    const std::string& value = options.job_dirs[options.requests_value_at];
    std::error_code ec;
    if (!std::filesystem::is_directory(resolve(cwd, value), ec)) {
      say_usage(err_out, value + ": no such job directory; for " + value +
                             " ranges a line write --requests=" + value);
      return kTrouble;
    }
  }
  if (!usage.empty()) {
    say_usage(err_out, usage);
    return kTrouble;
  }
  if (!simd_choice().known) {
    err_out.put("imgcover: IMGREBUILD_SIMD=");
    put_shown(err_out, simd_choice().requested);
    err_out.put(": no such converter of dump lines; it takes table, ssse3, avx2 or avx512vbmi\n");
    err_out.flush();
    return kTrouble;
  }
  const std::unique_ptr<Places> places_buffer = places_of(options, cwd);
  Places& places = *places_buffer;
  if (names_a_job_file(places, err_out)) return kTrouble;
  if (!read_request_inputs(options, cwd, places, err_out)) return kTrouble;

  const auto run = std::make_unique<Run>(options, places, argc, argv, report, err_out);
  const std::unique_ptr<Watch> watch =
      options.watch ? watch_of(places, options, cwd, report, out_is_terminal) : nullptr;
  // A watch checks them at every survey, and goes on watching when they differ.
  if (!watch && headers_differ(*run, options, err_out)) return kTrouble;
  if (watch) {
    places.outputs.sync_at_most_every(options.sync_ms);
    WatchSurveys surveys(*run, places, options, report, err_out);
    const RunResult result = watch->run(surveys, *run->view, report, err_out);
    // What was written since the last sync reaches the disk before the watch ends.
    if (say_output_problems(err_out, places.outputs.sync_written())) return kTrouble;
    return result;
  }
  return survey_job(*run, places, options, report, err_out);
}

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        const std::filesystem::path& cwd, bool out_is_terminal) {
  // Everything that allocates comes before the start: the paths, the buffers, the survey's
  // memory. Past the start nothing does, so that std::bad_alloc leaves no file half written.
  try {
    return exit_status(run_job(argc, argv, out, err, cwd, out_is_terminal));
  } catch (const std::bad_alloc&) {
    // What the C++ library throws of its own, past the new-handler.
    err.flush();
    end_short_of_memory();
  }
}

void end_short_of_memory() {
  (void)std::fputs(kNoMemoryMessage, stderr);
  std::_Exit(exit_status(kTrouble));
}

}  // namespace imgrebuild::cover
