// imgcover's part of a job's reading: every packet that the shared reading of a job reports is
// placed in the account of the image's bytes, every entry is filed under its stretch (the
// entries of one range, wherever they stand), and problems and notes are kept; at the end each
// stretch is judged from the account and handed to the reports. A problem of an entry never
// ends the survey.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cover/survey/image_account.h"
#include "cover/survey/input_check.h"
#include "cover/survey/input_log.h"
#include "cover/survey/limits.h"
#include "cover/survey/station_feed.h"
#include "cover/survey/stations.h"
#include "cover/survey/stretch.h"
#include "cover/survey/stretch_table.h"
#include "cover/survey/survey_sinks.h"
#include "dump/placement.h"
#include "job/job_reader.h"

namespace imgrebuild::cover {

class Survey final : public JobObserver {
 public:
  // `reader` reads the job; `job_dir` is the job directory as the user gave it, or "" (the file
  // names of problems are joined to it). Takes all its memory here (may throw std::bad_alloc);
  // nothing later allocates.
  Survey(JobReader& reader, std::string_view job_dir);
  ~Survey();
  Survey(const Survey&) = delete;
  Survey& operator=(const Survey&) = delete;

  // Adds a report; at most six, before the reading starts.
  void add_sink(SurveySink& sink) { sinks_.add(sink); }
  // Every dump file that the job names is told to `check` as its entry is read, and asked of it
  // before it is read; one that it keeps from being read is a problem of its entry.
  void check_inputs(InputCheck& check) { settings_.check = &check; }
  // Every dump file is noted in `inputs` before it is read.
  void log_inputs(InputLog& inputs) { settings_.inputs = &inputs; }

  // Forgets the last survey, stations' copies included, for another reading of the jobs from the
  // first station's on; allocates nothing.
  void reset();

  // The header has been read.
  bool started() const { return started_; }
  // After the reading ended with `outcome`, a failure of the job file after its header (or of a
  // later station's job file, its header included): records it as a problem, and the survey as
  // one that did not read its job whole. The survey ends there, or goes on with the next
  // station. An outcome of a station that job_started() refused is already told of.
  void job_failed(const Outcome& outcome);
  // The first job's header cannot be read (`outcome`): nothing is surveyed. Counts the problem,
  // records it as the survey's failure and returns it, worded; tells no report of it.
  const Problem& header_failed(const Outcome& outcome);
  // Why a job file was not read whole (the first such problem), or null.
  const Problem* failure() const;
  // Station `k`'s job file (the first job's for k 0) was read whole, its header and every entry
  // line, in the last reading.
  bool read_whole(std::int32_t k) const {
    return started_ && (unread_ & (std::uint64_t{1} << k)) == 0;
  }
  // Judges every stretch, hands them over with the totals.
  void finish();
  const Totals& totals() const { return totals_; }
  const ImageAccount& account() const;
  // The header values read so far.
  const Header& header() const;
  // Sets `problem.file` to `name` (of at most kMaxLineChars chars) as the file names of all
  // problems are set: joined to the job directory as the user gave it.
  void set_file(Problem& problem, const char* name);

  // With `keep`, every byte whose copies disagree stays in conflict; by default a strict
  // majority of its distinct copies settles it. Before the reading starts.
  void keep_conflicts(bool keep) {
    settings_.keep_conflicts = keep;
    totals_.stations.keep_conflicts = keep;
  }

  // The image's first imagesize bytes must give `checksum`'s digest; before the reading starts.
  void expect(Checksum& checksum) { settings_.checksum = &checksum; }

  // Several job directories of one image (stations.h), read one after another into the one
  // account: `stations` keeps each station's part of each packet, `dirs` names them (count() of
  // them, as given). `longest_dir` is the length of the longest name; before the reading starts.
  void use_stations(Stations& stations, const char* const* dirs, std::size_t longest_dir);
  // Station `k`'s job is read next by `reader`, from `job_dir` (one of `dirs`). Allocates
  // nothing.
  void begin_station(JobReader& reader, std::string_view job_dir, std::int32_t k);

  // A survey that reads on from the last one, where dump files only grew (read_on.h), goes:
  // reopen(); for each entry that reads on, read_on() and the packet() calls of what follows in
  // its dump file; retell() of every problem and note of the reading, in order; finish().
  // The entry being read's supplier, once entry_read() is told.
  const Supplier& supplier() const;
  // Forgets the last finish()'s judging and every note, and tells the reports of the job again.
  void reopen();
  // The packets that follow are entry `i`'s, of range `range`, placed as `supplier`.
  void read_on(std::int32_t i, const Range& range, const Supplier& supplier);
  // Tells the reports of `problem` again; keeps `note` and tells them of it, counting a held
  // line's (note.pending) and `pending` (or null) the bytes of its packet.
  void retell(const Problem& problem) { sinks_.tell(&SurveySink::problem, problem); }
  void retell(const Note& note, const PayloadSpan* pending);
  // `n` as the note of entry `entry`'s last line `line`, without its line feed, `held` back or
  // read; `name` is its dump file's name.
  void set_cut_note(Note& n, std::int32_t entry, const char* name, std::int64_t line, bool held);

  void header_value(int number, std::int32_t value) override;
  Outcome job_started(const Header& header) override;
  void entry_started(std::int32_t i) override;
  void entry_read(const Entry& entry, const Range& range) override;
  Outcome dump_ahead(const char* path, const Range& range) override;
  void packet(std::int32_t PN, const PacketValues& da) override;
  void line_skipped(std::int64_t line, SkipReason why) override;
  bool entry_failed(const Outcome& outcome, std::int64_t lines_read) override;
  void last_line_cut(std::int64_t line, bool held, std::int32_t PN) override;
  void entry_finished(const Entry& entry) override;
  void lines_past_numfile(std::int64_t first_line, std::int64_t count) override;

 private:
  struct Settings {
    bool keep_conflicts = false;
    Checksum* checksum = nullptr;
    InputCheck* check = nullptr;
    InputLog* inputs = nullptr;
  };
  struct State;
  // Decides whether the entry being read, of stretch `slot`, whose dump file is at `path`, is a
  // source of copies: not when the same file, or another station's file of the same bytes, came
  // before for the same range (the same file named again in one job draws a note).
  void take_source(std::int32_t slot, const char* path);
  // Counts, keeps and tells of a problem of the entry being read or of a job file.
  void keep_problem(const Problem& problem);
  // A job file not read whole: counted, kept, told of, and the first of them the failure.
  void record_failure(const Problem& problem);
  void add_note(const Note& note);

  // The files the survey reads, and where.
  JobReader* reader_;
  JobReader* first_reader_;
  std::string job_dir_;
  std::int32_t station_ = 0;
  // What it was asked to do.
  Settings settings_;
  // What it keeps, and tells.
  StationFeed stations_;
  std::unique_ptr<State> s_;
  SurveySinks sinks_;
  bool started_ = false;
  std::uint64_t unread_ = 0;  // a bit per station whose job file was not read whole
  Totals totals_;
};

}  // namespace imgrebuild::cover
