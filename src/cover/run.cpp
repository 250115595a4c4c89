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

std::filesystem::path resolve(const std::filesystem::path& cwd, const std::string& name) {
  const std::filesystem::path path(name);
  if (cwd.empty() || path.is_absolute()) return path;
  return name.empty() ? cwd : cwd / path;
}

// True when `output` would be the job's own file `name` (which need not exist yet).
bool is_job_file(const std::filesystem::path& output, const std::filesystem::path& dir,
                 const char* name) {
  std::error_code ec1, ec2;
  const auto a = std::filesystem::weakly_canonical(output, ec1);
  const auto b = std::filesystem::weakly_canonical(dir.empty() ? name : dir / name, ec2);
  return !ec1 && !ec2 && a == b;
}

struct Output {
  const std::string* name;  // as given
  std::filesystem::path path;
};

// Opens `output` for writing, writes it with `write`, closes it; says what failed.
template <typename Write>
bool write_output(const Output& output, TextOut& err, Write write) {
  std::FILE* file = std::fopen(output.path.string().c_str(), "wb");
  bool ok = file != nullptr && write(file);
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

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        const std::filesystem::path& cwd) {
  TextOut err_out(err);
  Options options;
  if (const std::string usage = parse_options(argc, argv, options); !usage.empty()) {
    err_out.say("imgcover: %s\nTry 'imgcover --help'.\n", usage.c_str());
    return kStatusProblem;
  }
  TextOut report(out);
  if (options.help || options.version) {
    report.put(options.help ? kUsage : "imgcover " IMGCOVER_VERSION "\n");
    return report.flush() ? 0 : kStatusProblem;
  }

  const std::filesystem::path dir = resolve(cwd, options.job_dir);
  std::string dir_prefix = options.job_dir;
  if (!dir_prefix.empty() && dir_prefix.back() != '/') dir_prefix += '/';
  std::optional<Output> png, mapfile;
  if (!options.png.empty()) png = Output{&options.png, resolve(cwd, options.png)};
  if (!options.mapfile.empty()) mapfile = Output{&options.mapfile, resolve(cwd, options.mapfile)};
  for (const std::optional<Output>* output : {&png, &mapfile}) {
    if (!*output) continue;
    for (const char* name : {"file_info.txt", "output.bin"}) {
      if (is_job_file((*output)->path, dir, name)) {
        err_out.say("imgcover: %s: is the job's %s; imgcover writes no file of its job\n",
                    (*output)->name->c_str(), name);
        return kStatusProblem;
      }
    }
  }

  // All the memory a run needs is taken here, before anything is read.
  std::unique_ptr<JobReader> reader;
  std::unique_ptr<ImageCoverage> coverage;
  std::unique_ptr<CoverageMap> map;
  std::unique_ptr<Survey> survey;
  try {
    reader = std::make_unique<JobReader>(dir);
    if (png || mapfile) coverage = std::make_unique<ImageCoverage>();
    if (png) map = std::make_unique<CoverageMap>();
    survey = std::make_unique<Survey>(*reader, dir_prefix.c_str(), coverage.get());
  } catch (const std::bad_alloc&) {
    err_out.put("imgcover: not enough memory\n");
    return kStatusProblem;
  }
  ProblemLog log(err_out);
  TextSummary text(report);
  JsonReport json(report);
  CsvReport csv(report);
  Requests requests(report, options.requests);
  survey->add_sink(log);
  if (options.requests > 0) {
    survey->add_sink(requests);
  } else if (options.format == Format::kJson) {
    survey->add_sink(json);
  } else if (options.format == Format::kCsv) {
    survey->add_sink(csv);
  } else {
    survey->add_sink(text);
  }
  if (map) survey->add_sink(*map);
  if (png) survey->guard_output(png->path);
  if (mapfile) survey->guard_output(mapfile->path);

  errno = 0;
  if (const Outcome outcome = reader->read(*survey); outcome.failed()) {
    if (!survey->started()) {
      Problem p{};
      const int error = errno;
      set_file(p, dir_prefix.c_str(), "file_info.txt");
      set_job_failure(p, outcome, survey->header(), error);
      log.problem(p);
      return kStatusProblem;
    }
    survey->job_failed(outcome);
  }
  survey->finish();
  bool trouble = survey->totals().problems > 0;
  if (!report.flush()) {
    err_out.put("imgcover: standard output: cannot be written\n");
    trouble = true;
  }

  int guard = 0;
  for (const std::optional<Output>* output : {&png, &mapfile}) {
    if (!*output) continue;
    if (survey->output_is_dump(guard++)) {
      err_out.say("imgcover: %s: is a dump file of the job; not written\n",
                  (*output)->name->c_str());
      trouble = true;
    } else if (output == &png) {
      trouble |= !write_output(**output, err_out, [&](std::FILE* file) {
        return map->write(file, *coverage, survey->header().imagesize);
      });
      if (map->truncated() > 0) {
        err_out.say("imgcover: %s: %lld stretches left out (the map holds 65536 stretches and "
                    "524288 cells)\n",
                    png->name->c_str(), static_cast<long long>(map->truncated()));
      }
    } else {
      std::string command_line;
      for (int i = 0; i < argc; ++i) command_line += (i > 0 ? " " : "") + std::string(argv[i]);
      const std::int64_t outsize = std::int64_t{survey->header().imagesize} + kOutsizeExtra;
      trouble |= !write_output(**output, err_out, [&](std::FILE* file) {
        return write_mapfile(file, *coverage, outsize, command_line.c_str());
      });
    }
  }
  err_out.flush();
  if (trouble) return kStatusProblem;
  const Totals& t = survey->totals();
  return t.lacked > 0 || t.conflicts > 0 ? kStatusLacked : 0;
}

}  // namespace imgrebuild::cover
