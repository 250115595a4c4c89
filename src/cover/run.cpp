/*
 * Runs the command from its arguments to its exit status. It parses the options, settles the
 * paths, and refuses an output that would replace one of the job's own two files before anything
 * is read. The reader then drives the survey, which feeds the problem log, one report and, if
 * asked for, the map. The image files are written last, because they need the finished coverage
 * and the survey's verdict on whether an output is one of the dump files it met.
 */
#include "cover/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "base/image.h"
#include "base/version.h"
#include "cover/coverage_map.h"
#include "cover/csv_report.h"
#include "cover/image_coverage.h"
#include "cover/json_report.h"
#include "cover/mapfile.h"
#include "cover/options.h"
#include "cover/requests.h"
#include "cover/survey.h"
#include "cover/text_summary.h"
#include "job/job_reader.h"

namespace imgrebuild::cover {
namespace {

// The status is 0 when nothing is lacked or in conflict; a problem outranks lacked packets, so a
// run with both returns 2.
constexpr int kStatusLacked = 1;
constexpr int kStatusProblem = 2;

// Every problem on standard error, as it is found.
class ProblemLog final : public SurveySink {
 public:
  explicit ProblemLog(TextOut& err) : err_(err) {}
  void problem(const Problem& problem) override {
    err_.put("imgcover: ");
    put_problem(err_, problem);
    err_.put('\n');
    err_.flush();
  }

 private:
  TextOut& err_;
};

// An empty name gives `cwd` itself, because joining an empty path would add a trailing separator.
// An empty `cwd` leaves a relative name to the process's own directory.
std::filesystem::path resolve(const std::filesystem::path& cwd, const std::string& name) {
  std::filesystem::path path(name);
  if (cwd.empty() || path.is_absolute()) return path;
  return name.empty() ? cwd : cwd / path;
}

// True when `output` would be the job's own file `name` (which need not exist yet).
bool is_job_file(const std::filesystem::path& output, const std::filesystem::path& dir,
                 const char* name) {
  // weakly_canonical resolves the part of a path that exists and normalises the rest, so
  // "job/../job/output.bin" still matches. If either path cannot be resolved, the answer is false.
  std::error_code ec1, ec2;
  const auto a = std::filesystem::weakly_canonical(output, ec1);
  const auto b = std::filesystem::weakly_canonical(dir.empty() ? name : dir / name, ec2);
  return !ec1 && !ec2 && a == b;
}

struct Output {
  // Points into the Options the places were made from, which must therefore outlive them.
  const std::string* name;  // as given
  std::filesystem::path path;
  std::string file;  // `path` as fopen() takes it
};

// Where a run reads and writes, from the options and the caller's directory.
struct Places {
  std::filesystem::path dir;
  std::optional<Output> png, mapfile;
};

Places places_of(const Options& options, const std::filesystem::path& cwd) {
  Places places;
  places.dir = resolve(cwd, options.job_dir);
  auto output = [&](const std::string& name) {
    const std::filesystem::path path = resolve(cwd, name);
    return Output{&name, path, path.string()};
  };
  if (!options.png.empty()) places.png = output(options.png);
  if (!options.mapfile.empty()) places.mapfile = output(options.mapfile);
  return places;
}

// Says so and returns true when an output is the job's file_info.txt or output.bin.
bool names_a_job_file(const Places& places, TextOut& err) {
  // This has to come before write_output(), whose "wb" mode empties an existing file as soon as it
  // is opened.
  for (const std::optional<Output>* output : {&places.png, &places.mapfile}) {
    if (!*output) continue;
    for (const char* name : {"file_info.txt", "output.bin"}) {
      if (is_job_file((*output)->path, places.dir, name)) {
        err.say("imgcover: %s: is the job's %s; imgcover writes no file of its job\n",
                (*output)->name->c_str(), name);
        err.flush();
        return true;
      }
    }
  }
  return false;
}

// The buffer of the file being written, taken at the start: stdio would otherwise allocate one at
// the first write.
constexpr std::size_t kFileBufferBytes = std::size_t{1} << 16;

// Opens `output` for writing through `buffer` (kFileBufferBytes), writes it with `write`,
// closes it; says what failed.
template <typename Write>
bool write_output(const Output& output, char* buffer, TextOut& err, Write write) {
  std::FILE* file = std::fopen(output.file.c_str(), "wb");
  // setvbuf must come before any other operation on the stream, and `write` runs only if both the
  // opening and the buffering worked.
  bool ok =
      file != nullptr && std::setvbuf(file, buffer, _IOFBF, kFileBufferBytes) == 0 && write(file);
  // Saved at once, since fclose may change errno. Buffered bytes can reach the disk only at the
  // close, so a full disk may first show there; an earlier failure keeps its own error.
  int error = errno;
  if (file != nullptr && std::fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread
    err.say("imgcover: %s: cannot be written: %s\n", output.name->c_str(), std::strerror(error));
    err.flush();
  }
  return ok;
}

// Everything a survey needs, taken at once before anything is read (may throw std::bad_alloc).
struct Run {
  Run(const Options& options, const Places& places, int argc, const char* const* argv,
      TextOut& report, TextOut& err)
      : reader(places.dir),
        coverage(places.png || places.mapfile ? std::make_unique<ImageCoverage>() : nullptr),
        map(places.png ? std::make_unique<CoverageMap>() : nullptr),
        survey(reader, options.job_dir, coverage.get()),
        log(err),
        text(report),
        json(report),
        csv(report),
        requests(report, options.requests) {
    // Sinks are called in the order they are added, so a problem is logged before the report sees
    // it. With the log, one report and the map, at most three of the survey's four places are
    // taken. A request count above zero takes precedence over the format.
    survey.add_sink(log);
    if (options.requests > 0) {
      survey.add_sink(requests);
    } else if (options.format == Format::kJson) {
      survey.add_sink(json);
    } else if (options.format == Format::kCsv) {
      survey.add_sink(csv);
    } else {
      survey.add_sink(text);
    }
    if (map) survey.add_sink(*map);
    // Guards are numbered by the order of these calls: the mapfile is guard 1 after a PNG and
    // guard 0 without one. write_outputs() counts the same way, so the two must change together.
    if (places.png) survey.guard_output(places.png->file.c_str());
    if (places.mapfile) survey.guard_output(places.mapfile->file.c_str());
    for (int i = 0; i < argc; ++i) {
      if (i > 0) command_line += ' ';
      command_line += argv[i];
    }
  }

  // Members are built in the order declared here. `survey` takes the reader and the coverage, so
  // both must stay above it.
  JobReader reader;
  std::unique_ptr<ImageCoverage> coverage;
  std::unique_ptr<CoverageMap> map;
  Survey survey;
  ProblemLog log;
  TextSummary text;
  JsonReport json;
  CsvReport csv;
  Requests requests;
  std::string command_line;  // for the mapfile's heading
  // Serves both outputs in turn: write_output() closes one stream before the next is given the
  // buffer.
  std::unique_ptr<char[]> file_buffer{new char[kFileBufferBytes]};
};

// Writes the map and the mapfile that were asked for; false when one is not written.
bool write_outputs(Run& run, const Places& places, TextOut& err) {
  bool ok = true;
  if (places.png) {
    // The verdict is complete only after the reading, as dump files are compared with the guards
    // while their entries are read. A refused or failed PNG does not keep the mapfile from being
    // written.
    if (run.survey.output_is_dump(0)) {
      err.say("imgcover: %s: is a dump file of the job; not written\n", places.png->name->c_str());
      ok = false;
    } else {
      ok &= write_output(*places.png, run.file_buffer.get(), err, [&](std::FILE* file) {
        return run.map->write(file, *run.coverage, run.survey.header().imagesize);
      });
    }
    // Stretches left out are reported, but do not make the run fail.
    if (run.map->truncated() > 0) {
      err.say("imgcover: %s: %lld stretches left out (the map holds 65536 stretches and "
              "524288 cells)\n",
              places.png->name->c_str(), static_cast<long long>(run.map->truncated()));
    }
  }
  if (places.mapfile) {
    if (run.survey.output_is_dump(places.png ? 1 : 0)) {
      err.say("imgcover: %s: is a dump file of the job; not written\n",
              places.mapfile->name->c_str());
      return false;
    }
    // Widened before the addition, so an image size near the 32-bit limit cannot overflow.
    const std::int64_t outsize = std::int64_t{run.survey.header().imagesize} + kOutsizeExtra;
    ok &= write_output(*places.mapfile, run.file_buffer.get(), err, [&](std::FILE* file) {
      return write_mapfile(file, *run.coverage, outsize, run.command_line.c_str());
    });
  }
  return ok;
}

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        const std::filesystem::path& cwd) {
  TextOut err_out(err);
  Options options;
  // An empty string means the options were accepted; any other is the message to show.
  if (const std::string usage = parse_options(argc, argv, options); !usage.empty()) {
    err_out.say("imgcover: %s\nTry 'imgcover --help'.\n", usage.c_str());
    return kStatusProblem;
  }
  TextOut report(out);
  if (options.help || options.version) {
    if (options.help) {
      report.put(kUsage);
    } else {
      report.say("imgcover %s\n", kVersion);
    }
    return report.flush() ? 0 : kStatusProblem;
  }
  const Places places = places_of(options, cwd);
  if (names_a_job_file(places, err_out)) return kStatusProblem;

  std::unique_ptr<Run> run;
  try {
    run = std::make_unique<Run>(options, places, argc, argv, report, err_out);
  } catch (const std::bad_alloc&) {
    err_out.put("imgcover: not enough memory\n");
    return kStatusProblem;
  }
  Survey& survey = run->survey;
  // A failure before the header was handed to the sinks leaves nothing to report on, so it goes to
  // the log alone and the run ends. After that point it is counted as a problem, and what was read
  // so far is still reported.
  if (const Outcome outcome = run->reader.read(survey); outcome.failed()) {
    if (!survey.started()) {
      Problem p{};
      const int error = outcome.error;
      survey.set_file(p, "file_info.txt");
      set_job_failure(p, outcome, survey.header(), error);
      run->log.problem(p);
      return kStatusProblem;
    }
    survey.job_failed(outcome);
  }
  // Hands over the last open stretch, so the totals are final only from here on.
  survey.finish();
  bool trouble = survey.totals().problems > 0;
  if (!report.flush()) {
    err_out.put("imgcover: standard output: cannot be written\n");
    trouble = true;
  }
  // The call stands on the right of |= and is made even if there was trouble already; || would
  // skip the outputs.
  trouble |= !write_outputs(*run, places, err_out);
  err_out.flush();
  if (trouble) return kStatusProblem;
  const Totals& t = survey.totals();
  return t.lacked > 0 || t.conflicts > 0 ? kStatusLacked : 0;
}

}  // namespace imgrebuild::cover
