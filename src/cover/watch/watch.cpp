#include "cover/watch/watch.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "base/hash.h"
#include "base/platform.h"
#include "cover/files/new_file_name.h"
#include "cover/files/output_file.h"
#include "cover/report/message.h"
#include "cover/watch/live_view.h"
#include "cover/watch/watch_system.h"

namespace imgrebuild::cover {
namespace {

// The outputs that lie in each job directory, by name: their changes, and those of any new file
// of imgcover's, do not count as changes of the job.
struct OwnNames {
  std::string names[kMaxStations][kOutputKinds];
  int count[kMaxStations] = {};
};

bool is_own(int dir, const char* name, const void* context) {
  const auto& own = *static_cast<const OwnNames*>(context);
  unsigned long pid = 0;
  if (is_new_file_name(name, pid)) return true;  // any run's new file beside an output
  if (dir < 0 || dir >= kMaxStations) return false;
  for (int k = 0; k < own.count[dir]; ++k) {
    if (own.names[dir][k] == name) return true;
  }
  return false;
}

std::int64_t ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// A hash of the notes, to tell when they change.
std::uint64_t hash_of(const ViewText& text) {
  return hash_bytes(kHashStart, text.bytes.get(), text.used);
}

// The outputs of `settings` that lie in each job directory.
OwnNames own_names(const WatchSettings& settings) {
  OwnNames own;
  for (int d = 0; d < settings.dir_count; ++d) {
    std::error_code ec;
    // Absolute first: a relative name whose file does not exist yet stays relative otherwise.
    const std::filesystem::path dir = std::filesystem::weakly_canonical(
        std::filesystem::absolute(settings.dirs[d].empty() ? "." : settings.dirs[d], ec), ec);
    for (const std::filesystem::path& output : settings.outputs) {
      if (output.empty()) continue;
      std::error_code ec2;
      const std::filesystem::path path =
          std::filesystem::weakly_canonical(std::filesystem::absolute(output, ec2), ec2);
      if (!ec && !ec2 && path.parent_path() == dir) {
        own.names[d][own.count[d]++] = path.filename().string();
      }
    }
  }
  return own;
}

// Each line of the notes as a message.
void put_notes(TextOut& messages, const ViewText& notes) {
  const char* p = notes.bytes.get();
  const char* const end = p + notes.used;
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
    if (lf == nullptr) lf = end;
    say_line(messages, std::string_view(p, lf - p));
    p = lf + 1;
  }
  messages.flush();
}

// Waits until `interval_ms` have passed since `started`; false when a stop came first.
bool wait_out(DirectoryWatch& changes, std::chrono::steady_clock::time_point started,
              std::int64_t interval_ms) {
  for (std::int64_t left = interval_ms - ms_since(started); left > 0;
       left = interval_ms - ms_since(started)) {
    if (changes.wait(left) == DirectoryWatch::Wake::kStopped) return false;
  }
  return true;
}

}  // namespace

struct Watch::State {
  State(const WatchSettings& watched, TextOut& report)
      : settings(watched),
        own(own_names(watched)),
        dir_count(std::clamp(watched.dir_count, 1, kMaxStations)),
        changes(names_of(watched, dir_names, dirs), dir_count, is_own, &own),
        live(report, watched.terminal ? kViewStretches : 0) {
    for (int d = 0; d < dir_count; ++d) {
      if (d > 0) heading += ' ';
      heading += dir_names[d].empty() ? "." : dir_names[d];
    }
  }

  // The job directories' names in `names`, pointed to from `dirs`; returns `dirs`.
  static const char* const* names_of(const WatchSettings& settings, std::string* names,
                                     const char** dirs) {
    for (int d = 0; d < std::clamp(settings.dir_count, 1, kMaxStations); ++d) {
      names[d] = settings.dirs[d].string();
      dirs[d] = names[d].c_str();
    }
    return dirs;
  }

  WatchSettings settings;
  OwnNames own;
  int dir_count;
  std::string dir_names[kMaxStations];
  const char* dirs[kMaxStations] = {};
  DirectoryWatch changes;
  LiveView live;
  std::string heading;  // the live view's: every job directory
};

Watch::Watch(const WatchSettings& settings, TextOut& report)
    : s_(std::make_unique<State>(settings, report)) {}

Watch::~Watch() = default;

RunResult Watch::run(Surveys& surveys, const View& view, TextOut& report, TextOut& messages) {
  lower_priority();
  const WatchSettings& settings = s_->settings;
  DirectoryWatch& changes = s_->changes;
  LiveView& live = s_->live;
  std::uint64_t notes_shown = hash_of(ViewText{});

  // The view of the last survey, drawn or as a JSON line; false when standard output fails.
  auto show = [&] {
    if (settings.terminal) {
      int columns = 80, rows = 24;
      (void)terminal_size(columns, rows);
      live.draw(view, s_->heading.c_str(), columns, rows);
    } else {
      put_json_line(report, view);
      // The problems on standard error when they differ from the last survey's.
      if (const std::uint64_t h = hash_of(view.notes); h != notes_shown) {
        notes_shown = h;
        put_notes(messages, view.notes);
      }
    }
    if (report.flush()) return true;
    say_report_unwritten(messages);
    return false;
  };

  auto started = std::chrono::steady_clock::now();
  auto changed = started;  // the last change seen
  RunResult result = surveys.survey(true);
  if (!show()) return kTrouble;
  for (;;) {
    // --until-finished ends with 0 once the job is finished, whatever the problems.
    if (settings.until_finished && view.totals.finished()) {
      result = {};
      break;
    }
    // A line held back is read once the job directories have not changed for the settle time.
    const std::int64_t settle_left =
        surveys.held() ? std::max<std::int64_t>(settings.settle_ms - ms_since(changed), 0) : -1;
    const DirectoryWatch::Wake wake = changes.wait(settle_left);
    if (wake == DirectoryWatch::Wake::kStopped) break;
    // At most one survey per interval: the changes until then are taken by the next one.
    const bool hold = wake != DirectoryWatch::Wake::kTimeout;
    if (hold) changed = std::chrono::steady_clock::now();
    if (hold && !wait_out(changes, started, settings.interval_ms)) break;
    started = std::chrono::steady_clock::now();
    result = surveys.survey(hold);
    if (!show()) return kTrouble;
  }
  if (settings.terminal) {
    live.finish();
    (void)report.flush();
  }
  return result;
}

}  // namespace imgrebuild::cover
