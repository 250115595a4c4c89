// imgcover's part of a job's reading: every entry, packet and merge that the shared reading of a
// job reports is gathered into stretches (runs of merged entries), conflicts and problems, and
// handed to the reports as each stretch ends. A problem of an entry never ends the survey.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cover/image_coverage.h"
#include "cover/output_file.h"
#include "cover/stretch.h"
#include "job/job_reader.h"

namespace imgrebuild::cover {

class Survey final : public JobObserver {
 public:
  // `reader` reads the job; `job_dir` is the job directory as the user gave it, or "" (the file
  // names of problems are joined to it). `coverage`, when not null, is told of every placed
  // payload and covered entry. Takes all its memory here (may throw std::bad_alloc); nothing
  // later allocates.
  Survey(JobReader& reader, std::string_view job_dir, ImageCoverage* coverage);
  ~Survey();
  Survey(const Survey&) = delete;
  Survey& operator=(const Survey&) = delete;

  // Adds a report; at most four, before the reading starts.
  void add_sink(SurveySink& sink);
  // The files that the run is going to write: every dump file that the job names is checked
  // against them as its entry is read.
  void guard(OutputFiles& outputs) { outputs_ = &outputs; }

  // The header has been read.
  bool started() const { return started_; }
  // After the reading ended with `outcome`, a failure of the job file after its header: records
  // it as a problem. The survey ends there.
  void job_failed(const Outcome& outcome);
  // Hands over the last stretch and the totals.
  void finish();
  const Totals& totals() const { return totals_; }
  // The header values read so far.
  const Header& header() const;
  // Sets `problem.file` to `name` (of at most kMaxLineChars chars) as the file names of all
  // problems are set: joined to the job directory as the user gave it.
  void set_file(Problem& problem, const char* name);

  void header_value(int number, std::int32_t value) override;
  Outcome job_started(const Header& header) override;
  void entry_started(std::int32_t i) override;
  void entry_read(const Entry& entry, const Range& range) override;
  void packet(std::int32_t PN, const PacketValues& da) override;
  bool entry_failed(const Outcome& outcome, std::int64_t lines_read) override;
  void entry_finished(const Reception& reception) override;

 private:
  struct State;
  void open_stretch();
  void close_stretch();
  void keep_loose(const Problem& problem);

  JobReader& reader_;
  std::string job_dir_;
  ImageCoverage* coverage_;
  OutputFiles* outputs_ = nullptr;
  std::unique_ptr<State> s_;
  SurveySink* sinks_[4] = {};
  int sink_count_ = 0;
  bool started_ = false;
  Totals totals_;
};

}  // namespace imgrebuild::cover
