#include "cover/files/output_file.h"

#include <cassert>
#include <chrono>
#include <cstring>

#include "base/line_reader.h"
#include "cover/files/file_system.h"
#include "cover/files/new_file_name.h"

namespace imgrebuild::cover {
namespace {

// Tries of a new name for the temporary file before giving up: another run at the same time
// takes at most a few of them.
constexpr int kTempNames = 100;

// Sets `dir` to the directory of `path` as a name to open. Returns where its last name begins.
std::size_t directory_of(std::string_view path, std::string& dir) {
  const std::size_t start = last_name_start(path);
  dir.assign(path.data(), start);
  // "" is the current directory; so is "C:" on its drive, which "C:." names as a directory.
  if (dir.empty() || dir.back() == ':') dir += '.';
  return start;
}

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void locate(const char* path, std::string& dir, FilePlace& place) {
  place = FilePlace{};
  if (identify_file(path, place.id)) {
    place.exists = true;
    return;
  }
  const std::string_view whole(path);
  place.name = whole.substr(directory_of(whole, dir));
  place.dir_known = identify_file(dir.c_str(), place.id);
}

bool same_place(const FilePlace& a, const FilePlace& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return a.id == b.id;
  return a.dir_known && b.dir_known && a.id == b.id && same_file_name(a.name, b.name);
}

OutputFiles::OutputFiles(std::size_t max_input_path) { dir_.reserve(max_input_path + 2); }

int OutputFiles::add(const char* option, const std::string& name, const std::string& path) {
  assert(count_ < kMax);
  Output& o = outputs_[count_];
  o.option = option;
  o.name = name;
  o.path = path;
  // ".imgcover-PID-N.tmp" beside it.
  o.temp.reserve(path.size() + 48);
  o.input.reserve(kMaxLineChars + 1);
  if (dir_.capacity() < path.size() + 2) dir_.reserve(path.size() + 2);
  locate(o.path.c_str(), dir_, o.place);
  find_stale(o.path);
  return count_++;
}

void OutputFiles::find_stale(const std::string& path) {
  std::string dir;
  directory_of(path, dir);
  for (int k = 0; k < stale_.dir_count; ++k) {
    if (stale_.dirs[k] == dir) return;
  }
  stale_.dirs[stale_.dir_count++] = dir;
  struct Finding {
    OutputFiles* files;
    const std::string& dir;
  } finding{this, dir};
  (void)for_each_name(
      dir.c_str(),
      [](const char* name, void* context) {
        auto& f = *static_cast<Finding*>(context);
        unsigned long pid = 0;
        StaleFiles& found = f.files->stale_;
        if (found.count == kMaxStale || !is_new_file_name(name, pid) || pid == process_number() ||
            !process_gone(pid)) {
          return;
        }
        Stale& stale = found.files[found.count];
        join_path(stale.path, f.dir, name);
        if (identify_lone_own_file(stale.path.c_str(), stale.id)) ++found.count;
      },
      &finding);
}

void OutputFiles::mark_input(const FilePlace& place) {
  if (!place.exists) return;
  for (int k = 0; k < stale_.count; ++k) {
    if (stale_.files[k].id == place.id) stale_.files[k].input = true;
  }
}

void OutputFiles::remove_stale() {
  // A job whose files are not all known may name any of them: they wait for a reading that
  // knows them all (under --watch, a later survey).
  if (inputs_unknown_) return;
  for (int k = 0; k < stale_.count; ++k) {
    const Stale& stale = stale_.files[k];
    FileIdentity now;
    if (stale.input || !identify_lone_own_file(stale.path.c_str(), now) || !(now == stale.id)) {
      continue;
    }
    (void)std::remove(stale.path.c_str());
  }
  stale_.count = 0;
}

OutputProblems OutputFiles::clash_before_reading(const char* job_file, const char* image) {
  FilePlace job_places[2];
  locate(job_file, dir_, job_places[0]);
  locate(image, dir_, job_places[1]);
  for (const FilePlace& place : job_places) mark_input(place);
  const char* const job_names[2] = {"file_info.txt", "output.bin"};
  int found = 0;
  for (int k = 0; k < count_; ++k) {
    const Output& o = outputs_[k];
    OutputProblem& p = problems_[found];
    p = {};
    for (int j = 0; j < 2 && !p.failed(); ++j) {
      if (same_place(o.place, job_places[j]))
        p = {OutputFault::kIsJobFile, o.name.c_str(), job_names[j]};
    }
    for (int j = 0; j < k && !p.failed(); ++j) {
      if (!same_place(o.place, outputs_[j].place)) continue;
      p = {OutputFault::kSameAsOutput, o.name.c_str(), outputs_[j].option,
           outputs_[j].name.c_str()};
    }
    if (p.failed()) ++found;
  }
  return {problems_, found};
}

void OutputFiles::check_input(const char* path, const char* name) {
  FilePlace input;
  locate(path, dir_, input);
  mark_input(input);
  for (int k = 0; k < count_; ++k) {
    Output& o = outputs_[k];
    if (o.clash != OutputFault::kNone || !same_place(o.place, input)) continue;
    o.clash = OutputFault::kIsDumpFile;
    o.input.assign(name, std::min(std::strlen(name), o.input.capacity()));
  }
}

void OutputFiles::check_dir(const char* dir, const char* dir_name) {
  inputs_unknown_ = true;  // and none of the new files of earlier runs is removed
  FileIdentity job_dir;
  if (!identify_file(dir, job_dir)) return;  // not there: no file of it to lose
  for (int k = 0; k < count_; ++k) {
    Output& o = outputs_[k];
    if (o.clash != OutputFault::kNone) continue;
    directory_of(o.path, dir_);
    FileIdentity in;
    if (!identify_file(dir_.c_str(), in) || !(in == job_dir)) continue;
    o.clash = OutputFault::kInUnreadDir;
    o.input.assign(dir_name, std::min(std::strlen(dir_name), o.input.capacity()));
  }
}

void OutputFiles::forget_inputs() {
  for (int k = 0; k < count_; ++k) {
    Output& o = outputs_[k];
    o.clash = OutputFault::kNone;
    locate(o.path.c_str(), dir_, o.place);
  }
  inputs_unknown_ = false;
}

OutputProblems OutputFiles::clash_with_inputs() {
  int found = 0;
  for (int k = 0; k < count_; ++k) {
    const Output& o = outputs_[k];
    if (o.clash != OutputFault::kNone)
      problems_[found++] = {o.clash, o.name.c_str(), o.input.c_str()};
  }
  return {problems_, found};
}

bool OutputFiles::still_written(const Output& o) {
  FileIdentity now;
  return identify_file(o.path.c_str(), now) && now == o.last.file && now.size == o.last.file.size &&
         now.modified == o.last.file.modified;
}

OutputFiles::Settled OutputFiles::settle(int k, bool made) {
  Output& o = outputs_[k];
  made_known_ = made && digest_->finish(made_);
  if (!made_known_) return Settled::kMakeAgain;
  if (o.last.known && o.last.digest == made_ && still_written(o)) {
    ++unchanged_;
    return Settled::kUnchanged;
  }
  return digest_->kept() ? Settled::kKept : Settled::kMakeAgain;
}

bool OutputFiles::as_written() const {
  for (int k = 0; k < count_; ++k) {
    if (!outputs_[k].last.known || !still_written(outputs_[k])) return false;
  }
  return true;
}

void OutputFiles::note_written(int k, bool ok) {
  Output& o = outputs_[k];
  o.last.known = ok && made_known_ && !o.in_place && identify_file(o.path.c_str(), o.last.file);
  if (o.last.known) o.last.digest = made_;
  made_known_ = false;
}

OutputProblem OutputFiles::open(int k, char* buffer, std::size_t bytes, std::FILE*& file) {
  Output& o = outputs_[k];
  file = nullptr;
  switch (kind_of_file(o.path.c_str())) {
    case FileKind::kDirectory:
      errno = EISDIR;
      break;
    case FileKind::kUnknown:
      break;
    case FileKind::kOther:
      // A device or a pipe (/dev/stdout, a FIFO) cannot be replaced, and is no file to tear.
      o.in_place = true;
      file = open_in_place_to_write(o.path.c_str());
      break;
    case FileKind::kAbsent:
    case FileKind::kRegular: {
      o.in_place = false;
      const std::size_t start = last_name_start(o.path);
      for (int n = 0; n < kTempNames && file == nullptr; ++n) {
        char last[kNewFileNameRoom];
        make_new_file_name(last, process_number(), n);
        o.temp.assign(o.path, 0, start);
        o.temp += last;
        // Noted as soon as it exists, so that a signal that ends the run removes it: none comes
        // between its creation and the note.
        hold_ending_signals();
        file = create_new_file(o.temp.c_str());
        const int error = errno;
        if (file != nullptr) note_new_file(o.temp.c_str());
        let_ending_signals_act();
        errno = error;
        if (file == nullptr && errno != EEXIST) break;
      }
      break;
    }
  }
  if (file != nullptr && std::setvbuf(file, buffer, _IOFBF, bytes) != 0) {
    // Not the system's failure: without its own buffer the stream would allocate one.
    return close(k, file, false);
  }
  if (file == nullptr) return not_written(k, errno);
  return {};
}

OutputProblem OutputFiles::close(int k, std::FILE* file, bool written) {
  Output& o = outputs_[k];
  const std::int64_t now = steady_ms();
  const bool sync =
      !o.in_place && (sync_ms_ == 0 || o.synced_at < 0 || now - o.synced_at >= sync_ms_);
  bool ok = written;
  int error = errno;
  if (ok && (std::fflush(file) != 0 || std::ferror(file) != 0)) {
    ok = false;
    error = errno;
  }
  // The bytes reach the disk before the new name does: renamed first, a crash could leave the
  // name on a file that has not got them yet.
  if (ok && sync && !sync_file(file)) {
    ok = false;
    error = errno;
  }
  // The stream is closed whatever happened, and a failure to close is one to write.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && !o.in_place && !replace_file(o.temp.c_str(), o.path.c_str())) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    if (!o.in_place) (void)std::remove(o.temp.c_str());
    forget_new_file();
    return not_written(k, error);
  }
  note_written(k, true);
  if (o.in_place) return {};
  forget_new_file();  // renamed: it is the output now
  o.unsynced = !sync;
  if (!sync) return {};
  o.synced_at = now;
  // The rename is done: the output holds its new bytes, and only whether the rename outlasts a
  // crash is left to the directory.
  directory_of(o.path, dir_);
  if (!sync_directory(dir_.c_str()))
    return {OutputFault::kDirNotSynced, o.name.c_str(), "", "", errno};
  return {};
}

OutputProblems OutputFiles::sync_written() {
  int found = 0;
  for (int k = 0; k < count_; ++k) {
    Output& o = outputs_[k];
    if (!o.unsynced) continue;
    o.unsynced = false;
    if (!still_written(o)) continue;  // another's file now, or none
    std::FILE* file = std::fopen(o.path.c_str(), "r+b");
    bool synced = file != nullptr && sync_file(file);
    int error = errno;
    if (file != nullptr) (void)std::fclose(file);
    directory_of(o.path, dir_);
    if (synced && !sync_directory(dir_.c_str())) {
      synced = false;
      error = errno;
    }
    if (!synced) problems_[found++] = problem(k, OutputFault::kNotSynced, error);
  }
  return {problems_, found};
}

OutputProblem OutputFiles::problem(int k, OutputFault fault, int error) const {
  // A writer that failed without a failed call of the system (none does) leaves no errno.
  return {fault, outputs_[k].name.c_str(), "", "", error != 0 ? error : EIO};
}

OutputProblem OutputFiles::not_written(int k, int error) {
  note_written(k, false);
  // Waiting for a reader would stop the run (a watch for good); the next survey tries again.
  if (error == ENXIO && outputs_[k].in_place) return problem(k, OutputFault::kFifoUnread);
  return problem(k, OutputFault::kNotWritten, error);
}

}  // namespace imgrebuild::cover
