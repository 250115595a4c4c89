#include "cover/app/survey_job.h"

#include "base/platform.h"
#include "cover/app/output_writers.h"
#include "cover/report/json_report.h"
#include "cover/report/message.h"
#include "cover/survey/forecast.h"

namespace imgrebuild::cover {
namespace {

// Before anything of a survey is written: says so and returns true when an output would
// replace a file of a job. Every output is checked against every JOBDIR's file_info.txt and
// output.bin, the dump files of the entries read and of every line of each job file past its
// header (past numfile too), and, for a job whose file was not read whole, against its
// directory: there its files are not all known.
bool outputs_clash(RunParts& run, Places& places, const Plan& plan, TextOut& err) {
  OutputFiles& outputs = places.outputs;
  places.clashed = true;
  if (names_a_job_file(places, err)) return true;
  for (std::size_t k = 0; k < places.dirs.size(); ++k) {
    run.readers.of(k).each_dump_name(
        *run.readers.name_lines,
        [](const char* path, const char* name, void* to) {
          static_cast<OutputFiles*>(to)->check_input(path, name);
        },
        &outputs);
    if (!run.survey.read_whole(static_cast<std::int32_t>(k))) {
      outputs.check_dir(places.dir_names[k].c_str(), plan.survey.job_dirs[k].c_str());
    }
  }
  places.clashed = say_output_problems(err, outputs.clash_with_inputs());
  return places.clashed;
}

// What the outputs of the last survey are made from.
OutputSource source_of(RunParts& run, const Plan& plan) {
  OutputSource source;
  source.account = &run.survey.account();
  source.imagesize = run.survey.header().imagesize;
  source.map = run.drawings.map.get();
  source.png = run.drawings.png.get();
  source.map_cut_told = &run.drawings.map_cut_told;
  source.view = run.drawings.view.get();
  source.command_line = run.command_line.c_str();
  source.page_letters = plan.ledger.file.empty() ? nullptr : run.reports.requests.page_letters();
  source.plan = &plan;
  return source;
}

// Writes the outputs that were asked for, only those made from the view when `view_only`, unless
// one would replace a file of a job; false when one is not written.
bool write_outputs(RunParts& run, Places& places, const Plan& plan, bool view_only, TextOut& err) {
  if (outputs_clash(run, places, plan, err)) return false;
  // What runs killed outright left beside the outputs, now that the job's files are known.
  if (!view_only) places.outputs.remove_stale();
  return write_survey_outputs(places.outputs, places.output, source_of(run, plan), view_only,
                              run.file_buffer.get(), kFileBufferBytes, err);
}

// A survey that ended at the first job's header (`outcome`): the problem said, the JSON
// object of the error, the page and the metrics as far as they are asked for and not kept off a
// file of a job. Returns what the run comes to: trouble.
RunResult header_unread(RunParts& run, Places& places, const Plan& plan, const Outcome& outcome,
                        TextOut& report, TextOut& err) {
  Survey& survey = run.survey;
  const Problem& p = survey.header_failed(outcome);
  if (!plan.watch.on) run.reports.log.problem(p);
  if (plan.report == ReportKind::kJson && !plan.watch.on) {
    // Whoever reads the JSON gets an object still, with the error in it.
    put_json_error(report, p);
    report.flush();
  }
  if (ViewBuilder* builder = run.drawings.builder.get()) {
    // The page and the metrics say so too; there is no map to draw.
    builder->problem(p);
    builder->header_failed(survey.totals(), p);
    builder->complete(exit_status(kTrouble), unix_time());
    (void)write_outputs(run, places, plan, true, err);
    err.flush();
  }
  return kTrouble;
}

// With --ledger: the forecast of the passes still needed for the `wanted` pages, said on `err`.
void tell_forecast(const Requests& requests, const std::string& ledger, std::int64_t wanted,
                   TextOut& err) {
  const HistoryCounts& h = requests.history();
  const RequestPlan& plan = requests.plan();
  const Forecast f = forecast(wanted, h.asks_past, h.asks_answered);
  // A budget that leaves pages out adds a pass for each time it holds them back.
  std::int64_t held_back = 0;
  std::int64_t written_pages = 0;
  for (std::int64_t k = 0; k < plan.written(); ++k) {
    written_pages += plan.written_ranges()[k].pages();
  }
  if (requests.unasked().pages > 0 && written_pages > 0) {
    held_back = (requests.unasked().pages + written_pages - 1) / written_pages;
  }
  say_forecast(err, ledger, f, held_back);
}

// With --ledger: says where the wanted pages stand and appends the lines just asked for; false
// when the ledger cannot be written.
bool keep_ledger(RunParts& run, Places& places, TextOut& err) {
  const Requests& requests = run.reports.requests;
  const HistoryCounts& h = requests.history();
  say_history(err, places.ledger_path, h);
  const std::int64_t wanted =
      h.never_asked + h.in_flight + h.asked_again + (requests.drops_given_up() ? 0 : h.given_up);
  if (wanted > 0) tell_forecast(requests, places.ledger_path, wanted, err);
  const RequestPlan& plan = requests.plan();
  if (plan.written() == 0) return true;
  return !say_file_problem(
      err, places.ledger_path,
      places.ledger->append(places.ledger_file.c_str(), unix_time(), requests.numfile(),
                            plan.written_ranges(), plan.written(), requests.SC_S(),
                            run.file_buffer.get(), kFileBufferBytes));
}

// What a survey comes to, with `trouble` besides its problems: the image judged; with the page
// ranges of --ledger its pages, or those of --domain the domain alone.
RunResult judged(const RunParts& run, const Plan& plan, bool page_ranges, bool ledger,
                 bool trouble) {
  const Totals& totals = run.survey.totals();
  const bool problems = trouble || totals.problems > 0;
  if (page_ranges && ledger) {
    const HistoryCounts& h = run.reports.requests.history();
    return {problems, h.never_asked + h.in_flight + h.asked_again > 0, h.given_up > 0};
  }
  // Only the domain is judged: finished when the request lines want nothing of it.
  if (page_ranges && !plan.requests.domain.empty()) {
    return {problems, run.reports.requests.wanted_bytes() > 0, false};
  }
  return result_of(totals, trouble);
}

}  // namespace

RunResult survey_job(RunParts& run, Places& places, const Plan& plan, TextOut& report, TextOut& err,
                     bool read_on) {
  Survey& survey = run.survey;
  if (const Outcome outcome = read_on ? Outcome{} : read_stations(run, plan); outcome.failed()) {
    if (!survey.started()) return header_unread(run, places, plan, outcome, report, err);
    survey.job_failed(outcome);
  }
  survey.finish();
  const bool report_failed = !report.flush();
  if (report_failed) say_report_unwritten(err);
  const bool page_ranges =
      plan.report == ReportKind::kRequests && !plan.requests.packet_lists && !plan.watch.on;
  const Unasked& unasked = run.reports.requests.unasked();
  if (page_ranges && unasked.ranges > 0) {
    say_unasked(err, unasked);
  }
  // The page and the metrics tell the status before the outputs are written.
  if (ViewBuilder* builder = run.drawings.builder.get()) {
    if (run.inputs) {
      run.drawings.view->times.newest_dump = static_cast<double>(run.inputs->newest_dump()) / 1e9;
    }
    builder->complete(exit_status(result_of(survey.totals(), report_failed)), unix_time());
  }
  bool trouble = !write_outputs(run, places, plan, false, err) || report_failed;
  err.flush();
  const bool ledger = page_ranges && places.ledger;
  if (ledger) {
    // A ledger that is a file of a job is not appended to, as no output is written then.
    trouble |= places.clashed || !keep_ledger(run, places, err);
  }
  return judged(run, plan, page_ranges, ledger, trouble);
}

}  // namespace imgrebuild::cover
