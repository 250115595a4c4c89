#include "cover/app/watch_run.h"

#include <algorithm>
#include <memory>

#include "base/platform.h"
#include "cover/app/survey_job.h"
#include "cover/report/message.h"
#include "cover/watch/watch.h"

namespace imgrebuild::cover {
namespace {

// The surveys of --watch: the one RunParts, emptied before each, so that nothing is taken anew.
class WatchSurveys final : public Surveys {
 public:
  WatchSurveys(RunParts& run, Places& places, const Plan& plan, TextOut& report, TextOut& err)
      : run_(run), places_(places), plan_(plan), report_(report), err_(err) {}
  RunResult survey(bool hold_unterminated) override {
    // Nothing read has changed, nor any output: the survey would read the same bytes and find
    // its outputs as they are. It is left out but for its time, which the view shows (the
    // files keep the time of the survey that wrote them). Not after a survey that held a line
    // back, which its writer may have closed since, nor when lines are now held or no longer.
    if (surveyed_ && !held() && hold_unterminated == held_last_ && run_.inputs->unchanged() &&
        places_.outputs.as_written()) {
      run_.drawings.view->times.surveyed = unix_time();
      return result_;
    }
    if (run_.drawings.map) run_.drawings.map->reset();
    run_.drawings.builder->start();
    for (std::size_t k = 0; k < run_.readers.count(); ++k) {
      run_.readers.of(k).set_hold_unterminated(hold_unterminated);
    }
    // Where the dump files only grew, the survey reads what was appended; else every file.
    const bool read_on = surveyed_ && run_.read_on && run_.read_on->read_on();
    if (!read_on) {
      run_.inputs->clear();
      run_.survey.reset();
      places_.outputs.forget_inputs();
      if (run_.read_on) run_.read_on->clear();
    }
    result_ = survey_job(run_, places_, plan_, report_, err_, read_on);
    held_last_ = hold_unterminated;
    surveyed_ = true;
    return result_;
  }
  bool held() const override {
    bool held = run_.readers.first.held();
    for (const std::unique_ptr<JobReader>& reader : run_.readers.more) held |= reader->held();
    return held;
  }

 private:
  RunParts& run_;
  Places& places_;
  const Plan& plan_;
  TextOut& report_;
  TextOut& err_;
  bool surveyed_ = false;   // a survey has read the jobs
  bool held_last_ = false;  // its hold_unterminated
  RunResult result_;        // what it came to
};

// What the watch watches: the job directories and every output of the run.
WatchSettings watch_settings(const Places& places, const Plan& plan,
                             const std::filesystem::path& cwd, bool out_is_terminal) {
  WatchSettings settings;
  settings.dir_count = static_cast<int>(std::min<std::size_t>(places.dirs.size(), kMaxStations));
  for (int d = 0; d < settings.dir_count; ++d) settings.dirs[d] = places.dirs[d];
  for (int kind = 0; kind < kOutputKinds; ++kind) {
    if (!plan.outputs[kind].empty()) settings.outputs[kind] = resolve(cwd, plan.outputs[kind]);
  }
  settings.interval_ms = plan.watch.interval_ms;
  settings.settle_ms = plan.watch.settle_ms;
  settings.until_finished = plan.watch.until_finished;
  settings.terminal = out_is_terminal && plan.report != ReportKind::kJson;
  return settings;
}

}  // namespace

RunResult watch_jobs(RunParts& run, Places& places, const Plan& plan,
                     const std::filesystem::path& cwd, bool out_is_terminal, TextOut& report,
                     TextOut& err) {
  Watch watch(watch_settings(places, plan, cwd, out_is_terminal), report);
  places.outputs.sync_at_most_every(plan.watch.sync_ms);
  WatchSurveys surveys(run, places, plan, report, err);
  const RunResult result = watch.run(surveys, *run.drawings.view, report, err);
  // What was written since the last sync reaches the disk before the watch ends.
  if (say_output_problems(err, places.outputs.sync_written())) return kTrouble;
  return result;
}

}  // namespace imgrebuild::cover
