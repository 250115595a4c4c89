#include "jobfile/add.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "base/line_reader.h"
#include "base/platform.h"
#include "base/text.h"
#include "entry/entry.h"
#include "job/header.h"
#include "jobfile/file_lock.h"
#include "jobfile/job_text.h"
#include "jobfile/range_text.h"

namespace imgrebuild::jobfile {
namespace {

// Tries of a new name for the temporary file: another add at the same time waits for the lock,
// so only a file left by a crash can take one.
constexpr int kTempNames = 100;

std::string path_in(const std::string& dir, const std::string& name) {
  std::string path;
  join_path(path, dir, name.c_str());
  return path;
}

std::string system_reason(const char* what, int error) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread
  return std::string(what) + ": " + std::strerror(error != 0 ? error : EIO);
}

// Why `name` cannot be an entry of the job, or "".
std::string name_refusal(const std::string& name, std::int32_t SC_S) {
  if (name.empty()) return "an empty name is no entry";
  if (name.find('\n') != std::string::npos) return "a name with a line feed is no entry line";
  if (name.back() == '\r') return "a name that ends in a carriage return loses it in the job file";
  if (name.size() + 1 > kMaxLineChars)
    return "a name of more than " + std::to_string(kMaxLineChars - 1) +
           " characters is cut in the job file";
  Entry entry{};
  read_entry(name, entry);
  return range_refusal(entry, SC_S);
}

// Where the number of header line `text` stands in it: the digits (and sign) that
// header_value() reads, as [first, last).
bool value_span(std::string_view text, std::size_t& first, std::size_t& last) {
  std::string_view rest = text;
  (void)next_token(rest, ' ');
  const std::string_view token = next_token(rest, ' ');
  if (token.empty()) return false;
  std::size_t at = static_cast<std::size_t>(token.data() - text.data());
  const std::size_t end = at + token.size();
  while (at < end && is_space(text[at])) ++at;
  first = at;
  if (at < end && (text[at] == '+' || text[at] == '-')) ++at;
  while (at < end && text[at] >= '0' && text[at] <= '9') ++at;
  last = at;
  return last > first;
}

// Writes `bytes` to a new file beside `path` and renames it onto `path`; "" or the reason.
std::string replace_with(const std::string& path, const std::string& bytes) {
  const std::size_t start = last_name_start(path);
  std::string temp;
  std::FILE* file = nullptr;
  for (int n = 0; n < kTempNames && file == nullptr; ++n) {
    char last[64];
    (void)std::snprintf(last, sizeof last, ".file_info.txt.imgjob-%lu-%d.tmp", process_number(), n);
    temp.assign(path, 0, start);
    temp += last;
    file = create_new_file(temp.c_str());
    if (file == nullptr && errno != EEXIST) break;
  }
  if (file == nullptr) return system_reason("cannot be written", errno);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  int error = errno;
  if (ok && std::fflush(file) != 0) {
    ok = false;
    error = errno;
  }
  // The bytes reach the disk before the new name does.
  if (ok && !sync_file(file)) {
    ok = false;
    error = errno;
  }
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && !replace_file(temp.c_str(), path.c_str())) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    (void)std::remove(temp.c_str());
    return system_reason("cannot be written", error);
  }
  std::string dir(path, 0, start);
  if (dir.empty() || dir.back() == ':') dir += '.';
  if (!sync_directory(dir.c_str()))
    return system_reason("written, but its directory cannot be synced", errno);
  return "";
}

// Why the job file cannot take entries, or "".
std::string job_refusal(const JobText& job, std::size_t adding) {
  if (!job.numfile || !job.SC_S)
    return "line " + std::to_string(job.numfile ? kSC_SLine : kNumfileLine) +
           ": no value (write a label, a blank and a decimal number)";
  const std::int64_t entries = job.entries();
  const std::int64_t entry_lines =
      std::max<std::int64_t>(0, static_cast<std::int64_t>(job.lines()) - kSC_SLine);
  if (entries > entry_lines)
    return "numfile is " + std::to_string(entries) + " but " + std::to_string(entry_lines) +
           " entry lines follow; set numfile first";
  if (entries + static_cast<std::int64_t>(adding) > std::numeric_limits<std::int32_t>::max())
    return "numfile would pass 2147483647";
  return "";
}

// A name and the file it names, to find a name listed twice.
struct Listed {
  std::string name;
  bool known = false;
  FileIdentity id;
};

Listed listed_of(const std::string& dir, const std::string& name) {
  Listed l{name, false, {}};
  l.known = identify_file(path_in(dir, name).c_str(), l.id);
  return l;
}

// Why `name` (its path `path`) cannot be added after `listed` (the job's first `entries`
// entries, then the names before it), or "".
std::string refusal_of(const std::string& name, const std::string& path, const JobText& job,
                       const std::vector<Listed>& listed, const Listed& self) {
  std::string reason = name_refusal(name, *job.SC_S);
  if (!reason.empty()) return reason;
  int error = 0;
  std::FILE* file = open_regular_to_read(path.c_str(), error);
  if (file == nullptr) return read_reason(error);
  (void)std::fclose(file);
  for (std::size_t k = 0; k < listed.size(); ++k) {
    const Listed& l = listed[k];
    if (l.name != name && !(self.known && l.known && l.id == self.id)) continue;
    if (static_cast<std::int64_t>(k) >= job.entries()) return "is given twice";
    reason = "is listed already, as entry ";
    reason += std::to_string(k);
    reason += " '";
    reason += l.name;
    reason += "'";
    return reason;
  }
  return "";
}

// The job file with `names` after its last entry read and numfile raised in place; false when
// its numfile line holds no number.
bool with_entries(const JobText& job, const std::vector<std::string>& names, std::string& bytes) {
  const std::size_t numfile_line = kNumfileLine - 1;
  std::size_t first = 0, last = 0;
  if (!value_span(job.texts[numfile_line], first, last)) return false;
  const std::int64_t entries = job.entries();
  const auto after = static_cast<std::size_t>(kSC_SLine + entries);  // the lines kept before
  bytes.reserve(job.bytes.size() + names.size() * (kMaxLineChars + 2) + 16);
  for (std::size_t k = 0; k < job.lines(); ++k) {
    const std::size_t from = job.starts[k], to = job.starts[k + 1];
    if (k == numfile_line) {
      bytes.append(job.bytes, from, first);
      bytes += std::to_string(entries + static_cast<std::int64_t>(names.size()));
      bytes.append(job.bytes, from + last, to - from - last);
    } else {
      bytes.append(job.bytes, from, to - from);
    }
    if (k + 1 == after) {
      if (bytes.back() != '\n') bytes += job.eol;
      for (const std::string& name : names) bytes.append(name).append(job.eol);
    }
  }
  return true;
}

}  // namespace

AddOutcome add_entries(const std::string& dir, const std::vector<std::string>& names) {
  AddOutcome outcome;
  const std::string job_path = path_in(dir, "file_info.txt");
  auto failed = [&](AddStatus status, const std::string& file, const std::string& reason) {
    outcome.status = status;
    outcome.messages.push_back(file + ": " + reason);
    return outcome;
  };
  FileLock lock;
  const std::string lock_path = path_in(dir, "file_info.txt.lock");
  if (!lock.lock(lock_path.c_str()))
    return failed(AddStatus::kFailed, lock_path, system_reason("cannot be locked", errno));

  JobText job;
  if (std::string reason = read_job_text(job_path.c_str(), job); !reason.empty())
    return failed(AddStatus::kFailed, job_path, reason);
  if (std::string reason = job_refusal(job, names.size()); !reason.empty())
    return failed(AddStatus::kRefused, job_path, reason);

  // Each name in turn, against the job's entries and the names before it.
  std::vector<Listed> listed;
  for (std::int64_t i = 0; i < job.entries(); ++i)
    listed.push_back(listed_of(dir, job.texts[static_cast<std::size_t>(kSC_SLine + i)]));
  for (const std::string& name : names) {
    const std::string path = path_in(dir, name);
    Listed self = listed_of(dir, name);
    if (std::string reason = refusal_of(name, path, job, listed, self); !reason.empty()) {
      outcome.status = AddStatus::kRefused;
      outcome.messages.push_back(path);
      outcome.messages.back().append(": ").append(reason);
    }
    listed.push_back(std::move(self));
  }
  if (outcome.status != AddStatus::kAdded) return outcome;

  std::string bytes;
  if (!with_entries(job, names, bytes))
    return failed(AddStatus::kRefused, job_path,
                  "line " + std::to_string(kNumfileLine) +
                      ": no value (write a label, a blank and a decimal number)");
  if (std::string reason = replace_with(job_path, bytes); !reason.empty())
    return failed(AddStatus::kFailed, job_path, reason);
  return outcome;
}

}  // namespace imgrebuild::jobfile
