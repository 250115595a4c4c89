#include "job/job_reader.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/image.h"
#include "base/platform.h"
#include "base/text.h"
#include "job/header.h"

namespace imgrebuild {

void JobObserver::header_value(int /*number*/, std::int32_t /*value*/) {}
Outcome JobObserver::job_started(const Header& /*header*/) { return {}; }
void JobObserver::entry_started(std::int32_t /*i*/) {}
void JobObserver::entry_read(const Entry& /*entry*/, const Range& /*range*/) {}
Outcome JobObserver::dump_ahead(const char* /*path*/, const Range& /*range*/) { return {}; }
void JobObserver::packet(std::int32_t /*PN*/, const PacketValues& /*da*/) {}
void JobObserver::packet_ahead(std::int32_t /*PN*/) {}
DirectPlacement JobObserver::direct_placement() { return {}; }
void JobObserver::line_skipped(std::int64_t /*line*/, SkipReason /*why*/) {}
void JobObserver::last_line_cut(std::int64_t /*line*/, bool /*held*/, std::int32_t /*PN*/) {}
void JobObserver::entry_finished(const Entry& /*entry*/) {}
void JobObserver::lines_past_numfile(std::int64_t /*first_line*/, std::int64_t /*count*/) {}
bool JobObserver::entry_failed(const Outcome& /*outcome*/, std::int64_t /*lines_read*/) {
  return false;
}

namespace {

// The job file, open for reading until the end of the scope.
struct JobFile {
  InputFile file;
  JobFile() = default;
  JobFile(const JobFile&) = delete;
  JobFile& operator=(const JobFile&) = delete;
  ~JobFile() { close_input(file); }
};

}  // namespace

// Every accepted packet, every skipped line and every hint is handed to the observer.
class JobReader::Packets final : public PacketSink {
 public:
  explicit Packets(JobObserver& observer) : observer_(observer) {}
  void packet(std::int32_t PN, const PacketValues& da) override { observer_.packet(PN, da); }
  void skipped(std::int64_t line, SkipReason why) override { observer_.line_skipped(line, why); }
  void packet_ahead(std::int32_t PN) override { observer_.packet_ahead(PN); }
  DirectPlacement direct_placement() override { return observer_.direct_placement(); }

 private:
  JobObserver& observer_;
};

JobReader::JobReader(const std::filesystem::path& dir) : dir_(dir.string()) {
  // The reserve covers the longest name, so joining one later does not have to grow the string.
  path_.reserve(dir_.size() + 1 + kMaxLineChars + 1);  // a separator may come between
}

const char* JobReader::path_of(const char* name) {
  join_path(path_, dir_, name);
  return path_.c_str();
}

Outcome JobReader::read(JobObserver& observer) {
  held_ = false;
  const Outcome o = read_job(observer);
  held_ = held_ || job_lines_.held();  // a job file's line held back ends its reading
  return o;
}

Outcome JobReader::read_job(JobObserver& observer) {
  int error = 0;
  JobFile job;
  if (!open_input(path_of("file_info.txt"), job.file, error)) {
    return {Failure::kReadFileOpen, 0, error};
  }
  job_lines_.reset(job.file);

  std::string_view line;
  if (job_lines_.next(line) == LineStatus::kError) return job_unreadable();
  Header h;
  std::int32_t* const values[] = {&h.imagesize, &h.numfile, &h.SC_S};
  for (int number = kImagesizeLine; number <= kSC_SLine; ++number) {
    std::int32_t& value = *values[number - kImagesizeLine];
    if (Outcome o = read_header_line(number, value); o.failed()) return o;
    observer.header_value(number, value);
  }
  if (h.imagesize < kMinImagesize || h.imagesize > kMaxImagesize) {
    return {Failure::kImagesizeRange};
  }
  if (Outcome o = observer.job_started(h); o.failed()) return o;

  for (std::int32_t i = 0; i < h.numfile; ++i) {
    if (Outcome o = read_entry_of(i, h, observer); o.failed()) return o;
  }
  count_lines_past_numfile(std::int64_t{kFirstEntryLine} + std::max(h.numfile, 0), observer);
  return {};
}

void JobReader::count_lines_past_numfile(std::int64_t line_number, JobObserver& observer) {
  // A read error here ends the count alone: the entries are read, and the job with them.
  std::int64_t first = 0;
  std::int64_t count = 0;
  std::string_view line;
  for (std::int64_t n = 0; n < kMaxLinesPastNumfile && job_lines_.next(line) == LineStatus::kLine;
       ++n, ++line_number) {
    // Blank lines are not counted, yet the loop's step still advances `line_number`, so `first` is
    // a true line number of the job file.
    if (std::all_of(line.begin(), line.end(), is_space)) continue;
    if (count++ == 0) first = line_number;
  }
  if (count > 0) observer.lines_past_numfile(first, count);
}

namespace {

bool same_letters(const char* a, const char* b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

// Whether the dump file name `name` may lead to the file whose only name is `sole_name` in the
// job directory, whose links are `links` (see JobReader::names_file()).
bool may_lead_to(const char* name, const char* sole_name, const DirectoryLinks& links) {
  if (last_name_start(name) != 0) return true;  // through other directories
  std::size_t length = 0;
  for (; name[length] != '\0'; ++length) {
    const auto c = static_cast<unsigned char>(name[length]);
    if (c <= ' ' || c >= 0x7F) return true;
  }
  if (length > 0 && name[length - 1] == '.') return true;
  if (same_letters(name, sole_name)) return true;
  for (int k = 0; k < links.count; ++k) {
    if (same_letters(name, links.names[k])) return true;
  }
  return false;
}

}  // namespace

bool JobReader::names_file(const FileIdentity& target, const char* sole_name, std::int32_t numfile,
                           LineReader& lines, DirectoryLinks& links) {
  FileIdentity identity;
  if (identify_file(path_of("file_info.txt"), identity) && identity == target) return true;
  // With the directory's links known, most names need no look of their own.
  const bool by_names = sole_name != nullptr && find_directory_links(dir_.c_str(), links);
  int error = 0;
  JobFile job;
  if (!open_input(path_of("file_info.txt"), job.file, error)) return false;
  lines.reset(job.file);
  std::string_view line;
  for (std::int64_t number = 1; number < kFirstEntryLine; ++number) {
    if (lines.next(line) != LineStatus::kLine) return false;
  }
  // The entry's name is read into `entry_` as read() reads it: read() fills it anew at each entry.
  for (std::int32_t i = 0; i < numfile && lines.next(line) == LineStatus::kLine; ++i) {
    read_entry_name(line, entry_);
    if (by_names && !may_lead_to(entry_.na, sole_name, links)) continue;
    if (identify_file(path_of(entry_.na), identity) && identity == target) return true;
  }
  return false;
}

void JobReader::each_dump_name(LineReader& lines, Named named, void* context) {
  int error = 0;
  JobFile job;
  if (!open_input(path_of("file_info.txt"), job.file, error)) return;
  lines.reset(job.file);
  std::string_view line;
  for (std::int64_t number = 1; number < kFirstEntryLine; ++number) {
    if (lines.next(line) != LineStatus::kLine) return;
  }
  while (lines.next(line) == LineStatus::kLine) {
    read_entry_name(line, entry_);
    if (entry_.na[0] == '\0') continue;
    named(path_of(entry_.na), entry_.na, context);
  }
}

Outcome JobReader::job_unreadable() const {
  return {Failure::kReadFileOpen, 0, job_lines_.error()};
}

Outcome JobReader::read_header_line(int number, std::int32_t& value) {
  std::string_view line;
  const LineStatus status = job_lines_.next(line);
  if (status == LineStatus::kError) return job_unreadable();
  const std::optional<std::int32_t> v =
      status == LineStatus::kLine ? header_value(line) : std::nullopt;
  if (!v) return {Failure::kHeaderNoValue, number};
  value = *v;
  return {};
}

Outcome JobReader::read_entry_of(std::int32_t i, const Header& header, JobObserver& observer) {
  observer.entry_started(i);
  std::string_view line;
  const LineStatus status = job_lines_.next(line);
  if (status == LineStatus::kError) return job_unreadable();
  if (status == LineStatus::kEnd) return {Failure::kLineMissing, kFirstEntryLine + i};
  read_entry(line, entry_);
  const Range range = derive_range(entry_.range, header.SC_S);
  observer.entry_read(entry_, range);
  if (!entry_.complete || !range_fits(range)) {
    const Outcome refused{Failure::kEntryRange};
    return observer.entry_failed(refused, 0) ? Outcome{} : refused;
  }

  const char* const path = path_of(entry_.na);
  const Outcome ahead = observer.dump_ahead(path, range);
  const Outcome o = ahead.failed() ? ahead : read_on(path, range, DumpPlace{}, observer);
  if (o.failed() && !observer.entry_failed(o, ahead.failed() ? 0 : dump_.lines_read())) return o;
  observer.entry_finished(entry_);
  return {};
}

Outcome JobReader::read_on(const char* path, const Range& range, const DumpPlace& from,
                           JobObserver& observer) {
  Packets packets(observer);
  const Outcome o = dump_.read(path, range, packets, from);
  held_ = held_ || (!o.failed() && dump_.held());  // held() is the last opened file's
  if (!o.failed() && dump_.ended_unterminated()) {
    const bool held = dump_.held();
    observer.last_line_cut(dump_.lines_read() + (held ? 1 : 0), held,
                           held ? dump_.held_packet() : -1);
  }
  return o;
}

}  // namespace imgrebuild
