#include "jobfile/job_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/line_reader.h"
#include "base/platform.h"
#include "job/header.h"

namespace imgrebuild::jobfile {

std::string read_reason(int error) {
  if (error == kNotARegularFile) return "is not a regular file";
  // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread
  return std::string("cannot be read: ") + std::strerror(error != 0 ? error : EIO);
}

std::string read_job_text(const char* path, JobText& job) {
  job = JobText{};
  int error = 0;
  std::FILE* file = open_regular_to_read(path, error);
  if (file == nullptr) return read_reason(error);
  char block[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(block, 1, sizeof block, file);
    job.bytes.append(block, n);
    if (n < sizeof block) break;
  }
  if (std::ferror(file) != 0) {
    error = errno;
    (void)std::fclose(file);
    return read_reason(error);
  }
  // The texts by the line reader itself, from the start of the same file.
  std::string read_error;
  if (std::fseek(file, 0, SEEK_SET) != 0) {
    read_error = read_reason(errno);
  } else {
    LineReader reader;
    reader.reset(file);
    std::string_view line;
    LineStatus status;
    while ((status = reader.next(line)) == LineStatus::kLine) job.texts.emplace_back(line);
    if (status == LineStatus::kError) read_error = read_reason(reader.error());
  }
  (void)std::fclose(file);
  if (!read_error.empty()) return read_error;
  // The lines' bytes: a line ends after its line feed, the last one also at the end of the file.
  for (std::size_t at = 0; at < job.bytes.size();) {
    job.starts.push_back(at);
    const std::size_t lf = job.bytes.find('\n', at);
    at = lf == std::string::npos ? job.bytes.size() : lf + 1;
  }
  job.starts.push_back(job.bytes.size());
  if (job.starts.size() != job.texts.size() + 1) return "changed while it was read";
  auto value = [&](int number) -> std::optional<std::int32_t> {
    if (job.texts.size() < static_cast<std::size_t>(number)) return std::nullopt;
    return header_value(job.texts[number - 1]);
  };
  job.imagesize = value(kImagesizeLine);
  job.numfile = value(kNumfileLine);
  job.SC_S = value(kSC_SLine);
  if (job.lines() >= static_cast<std::size_t>(kNumfileLine)) {
    const std::size_t end = job.starts[kNumfileLine];
    if (end >= 2 && job.bytes.compare(end - 2, 2, "\r\n") == 0) job.eol = "\r\n";
  }
  return "";
}

}  // namespace imgrebuild::jobfile
