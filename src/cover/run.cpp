#include "cover/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/image.h"
#include "base/line_reader.h"
#include "base/platform.h"
#include "base/version.h"
#include "cover/coverage_map.h"
#include "cover/csv_report.h"
#include "cover/json_report.h"
#include "cover/mapfile.h"
#include "cover/options.h"
#include "cover/output_file.h"
#include "cover/requests.h"
#include "cover/survey.h"
#include "cover/text_summary.h"
#include "cover/view_adapter.h"
#include "cover/view_files.h"
#include "cover/watch.h"
#include "job/job_reader.h"

namespace imgrebuild::cover {
namespace {

constexpr int kStatusLacked = 1;
constexpr int kStatusProblem = 2;

// Every problem and note on standard error, as it is found.
class ProblemLog final : public SurveySink {
 public:
  explicit ProblemLog(TextOut& err) : err_(err) {}
  void problem(const Problem& problem) override {
    err_.put("imgcover: ");
    put_problem(err_, problem);
    err_.put('\n');
    err_.flush();
  }
  void note(const Note& note) override {
    err_.put("imgcover: note: ");
    put_note(err_, note);
    err_.put('\n');
    err_.flush();
  }

 private:
  TextOut& err_;
};

std::filesystem::path resolve(const std::filesystem::path& cwd, const std::string& name) {
  std::filesystem::path path(name);
  if (cwd.empty() || path.is_absolute()) return path;
  return name.empty() ? cwd : cwd / path;
}

// Where a run reads and writes, from the options and the caller's directory.
struct Places {
  explicit Places(const std::filesystem::path& job_dir)
      : dir(job_dir), outputs(dir.string().size() + 1 + kMaxLineChars) {}
  std::filesystem::path dir;
  OutputFiles outputs;
  int png = -1, mapfile = -1, html = -1, metrics = -1;  // their numbers in `outputs`
};

std::unique_ptr<Places> places_of(const Options& options, const std::filesystem::path& cwd) {
  auto places = std::make_unique<Places>(resolve(cwd, options.job_dir));
  auto output = [&](const char* option, const std::string& name) {
    return places->outputs.add(option, name, resolve(cwd, name).string());
  };
  if (!options.png.empty()) places->png = output("--png", options.png);
  if (!options.mapfile.empty()) places->mapfile = output("--mapfile", options.mapfile);
  if (!options.html.empty()) places->html = output("--html", options.html);
  if (!options.metrics.empty()) places->metrics = output("--metrics", options.metrics);
  return places;
}

// Says so and returns true when an output is the job's file_info.txt or output.bin, or another
// output.
bool names_a_job_file(Places& places, TextOut& err) {
  const std::string job_file = (places.dir / "file_info.txt").string();
  const std::string image = (places.dir / "output.bin").string();
  return places.outputs.clash_before_reading(job_file.c_str(), image.c_str(), err);
}

// The buffer of the file being written, taken at the start: stdio would otherwise allocate one at
// the first write.
constexpr std::size_t kFileBufferBytes = std::size_t{1} << 16;

// Everything a survey needs, taken at once before anything is read (may throw std::bad_alloc).
struct Run {
  Run(const Options& options, Places& places, int argc, const char* const* argv, TextOut& report,
      TextOut& err)
      : reader(places.dir),
        map(places.png >= 0 ? std::make_unique<CoverageMap>() : nullptr),
        view(options.watch || places.html >= 0 || places.metrics >= 0 ? std::make_unique<View>()
                                                                      : nullptr),
        builder(view ? std::make_unique<ViewBuilder>(*view) : nullptr),
        survey(reader, options.job_dir),
        log(err),
        text(report),
        json(report),
        csv(report),
        requests(report, {options.requests, options.packet_lists, options.conflicts}) {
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
    survey.guard(places.outputs);
    for (int i = 0; i < argc; ++i) {
      if (i > 0) command_line += ' ';
      command_line += argv[i];
    }
  }

  JobReader reader;
  std::unique_ptr<CoverageMap> map;
  std::unique_ptr<View> view;  // for --html, --metrics and --watch
  std::unique_ptr<ViewBuilder> builder;
  Survey survey;
  ProblemLog log;
  TextSummary text;
  JsonReport json;
  CsvReport csv;
  Requests requests;
  std::string command_line;  // for the mapfile's heading
  std::unique_ptr<char[]> file_buffer{new char[kFileBufferBytes]};
};

// Writes the map, the mapfile, the page and the metrics that were asked for; false when one is
// not written.
bool write_outputs(Run& run, Places& places, const Options& options, TextOut& err) {
  if (places.outputs.clash_with_inputs(err)) return false;
  bool ok = true;
  if (places.png >= 0) {
    ok &= places.outputs.write(
        places.png, run.file_buffer.get(), kFileBufferBytes, err, [&](std::FILE* file) {
          return run.map->write(file, run.survey.account(), run.survey.header().imagesize);
        });
    if (run.map->truncated() > 0) {
      err.say(
          "imgcover: %s: %lld stretches left out (the map holds 65536 stretches and "
          "524288 cells)\n",
          places.outputs.name(places.png).c_str(), static_cast<long long>(run.map->truncated()));
    }
  }
  if (places.mapfile >= 0) {
    const std::int64_t imagesize =
        std::max(std::int64_t{run.survey.header().imagesize}, std::int64_t{0});
    ok &= places.outputs.write(
        places.mapfile, run.file_buffer.get(), kFileBufferBytes, err, [&](std::FILE* file) {
          return write_mapfile(file, run.survey.account(), imagesize, run.command_line.c_str());
        });
  }
  if (run.view) {
    ok &= write_view_files(places.outputs, {places.html, places.metrics}, run.file_buffer.get(),
                           kFileBufferBytes, *run.view, options, err);
  }
  return ok;
}

// One survey of the job: the report (none under --watch) and the files asked for. Returns the
// exit status.
int survey_job(Run& run, Places& places, const Options& options, TextOut& report, TextOut& err) {
  Survey& survey = run.survey;
  errno = 0;
  if (const Outcome outcome = run.reader.read(survey); outcome.failed()) {
    if (!survey.started()) {
      Problem p{};
      const int error = errno;
      survey.set_file(p, "file_info.txt");
      set_job_failure(p, outcome, survey.header(), error);
      if (!options.watch) run.log.problem(p);
      if (options.format == Format::kJson && options.requests == 0 && !options.watch) {
        // Whoever reads the JSON gets an object still, with the error in it.
        put_json_error(report, p);
        report.flush();
      }
      if (run.builder) {
        // The page and the metrics say so too; there is no map to draw.
        run.builder->problem(p);
        run.builder->complete(kStatusProblem, unix_time());
        (void)write_view_files(places.outputs, {places.html, places.metrics}, run.file_buffer.get(),
                               kFileBufferBytes, *run.view, options, err);
        err.flush();
      }
      return kStatusProblem;
    }
    survey.job_failed(outcome);
  }
  survey.finish();
  bool trouble = survey.totals().problems > 0;
  if (!report.flush()) {
    err.put("imgcover: standard output: cannot be written\n");
    trouble = true;
  }
  const int status = trouble ? kStatusProblem : survey.totals().finished() ? 0 : kStatusLacked;
  if (run.builder) run.builder->complete(status, unix_time());
  trouble |= !write_outputs(run, places, options, err);
  err.flush();
  return trouble ? kStatusProblem : status;
}

// The surveys of --watch: the one Run, emptied before each, so that nothing is taken anew.
class WatchSurveys final : public Surveys {
 public:
  WatchSurveys(Run& run, Places& places, const Options& options, TextOut& report, TextOut& err)
      : run_(run), places_(places), options_(options), report_(report), err_(err) {}
  int survey(bool hold_unterminated) override {
    run_.survey.reset();
    if (run_.map) run_.map->reset();
    run_.builder->start();
    places_.outputs.forget_inputs();
    run_.reader.set_hold_unterminated(hold_unterminated);
    return survey_job(run_, places_, options_, report_, err_);
  }
  bool held() const override { return run_.reader.held(); }

 private:
  Run& run_;
  Places& places_;
  const Options& options_;
  TextOut& report_;
  TextOut& err_;
};

int watch_job(Run& run, Places& places, const Options& options, const std::filesystem::path& cwd,
              TextOut& report, TextOut& err, bool out_is_terminal) {
  WatchSettings settings;
  settings.dir = places.dir;
  int k = 0;
  for (const std::string* name :
       {&options.png, &options.mapfile, &options.html, &options.metrics}) {
    if (!name->empty()) settings.outputs[k++] = resolve(cwd, *name);
  }
  settings.interval_ms = options.interval_ms;
  settings.until_finished = options.until_finished;
  settings.terminal = out_is_terminal && options.format != Format::kJson;
  WatchSurveys surveys(run, places, options, report, err);
  return watch(settings, surveys, *run.view, report, err);
}

int run_job(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            const std::filesystem::path& cwd, bool out_is_terminal) {
  // The two buffers are not taken on the stack, which may have no room for them.
  const auto err_buffer = std::make_unique<TextOut>(err);
  const auto report_buffer = std::make_unique<TextOut>(out);
  TextOut& err_out = *err_buffer;
  TextOut& report = *report_buffer;
  Options options;
  if (const std::string usage = parse_options(argc, argv, options); !usage.empty()) {
    err_out.say("imgcover: %s\nTry 'imgcover --help'.\n", usage.c_str());
    return kStatusProblem;
  }
  if (options.help || options.version) {
    if (options.help) {
      report.put(kUsage);
    } else {
      report.say("imgcover %s\n", kVersion);
    }
    return report.flush() ? 0 : kStatusProblem;
  }
  const std::unique_ptr<Places> places_buffer = places_of(options, cwd);
  Places& places = *places_buffer;
  if (names_a_job_file(places, err_out)) return kStatusProblem;

  const auto run = std::make_unique<Run>(options, places, argc, argv, report, err_out);
  if (options.watch) return watch_job(*run, places, options, cwd, report, err_out, out_is_terminal);
  return survey_job(*run, places, options, report, err_out);
}

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        const std::filesystem::path& cwd, bool out_is_terminal) {
  // Everything that allocates comes before the start: the paths, the buffers, the survey's
  // memory. Past the start nothing does, so that std::bad_alloc leaves no file half written.
  try {
    return run_job(argc, argv, out, err, cwd, out_is_terminal);
  } catch (const std::bad_alloc&) {
    static constexpr char kNoMemory[] = "imgcover: not enough memory\n";
    err.write(kNoMemory, sizeof kNoMemory - 1);
    err.flush();
    return kStatusProblem;
  }
}

}  // namespace imgrebuild::cover
