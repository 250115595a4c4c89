// A survey that reads only what was appended to the dump files since the last one, and comes to
// what a survey of every file from its start would: every dump file that changed did no more
// than grow, and everything its new lines place falls on bytes that no packet placed before.
// Placed so, a byte's value, its copies and who placed it first do not depend on the order in
// which the entries were read: the account ends as a reading in job order would leave it. A
// new line that places a byte placed before (but where one copy more changes nothing else: see
// places_as_in_order()), or is skipped, or any other change, and the survey reads every file
// from its start instead.
//
// Between the job reader and the survey of a full reading, it keeps what each entry needs to
// read on (its range, its supplier, where its dump file's reading stopped, and whether a last
// line was held back), and, as a report of the survey, every problem and note in the order they
// came, to tell them again when it reads on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cover/survey/input_log.h"
#include "cover/survey/survey.h"
#include "dump/placement.h"
#include "job/job_reader.h"

namespace imgrebuild::cover {

class ReadOn final : public JobObserver, public SurveySink {
 public:
  static constexpr std::int32_t kMaxEntries = InputLog::kMaxFiles;
  // The problems and notes told again; a survey with more reads every file the next time.
  static constexpr std::int32_t kMaxEvents = 160;
  static constexpr std::int32_t kMaxProblems = 32;

  // A survey read by `reader`, its files noted in `inputs`; it adds itself to the survey's
  // reports. Takes all its memory (may throw std::bad_alloc).
  ReadOn(Survey& survey, JobReader& reader, InputLog& inputs);
  ~ReadOn();
  ReadOn(const ReadOn&) = delete;
  ReadOn& operator=(const ReadOn&) = delete;

  // Before a reading of every file, which is told to this observer (it tells the survey).
  void clear();
  // After the survey's reset() and its reports made ready: reads on from the last survey in
  // every dump file that grew or whose last line was held back, then tells the survey's
  // reports of the job and of every problem and note again; finish() follows. False, with the
  // survey in no state to finish (reset it and read every file) but its reports told nothing,
  // when the last survey left nothing to read on from or the files changed otherwise.
  bool read_on();

  void header_value(int number, std::int32_t value) override;
  Outcome job_started(const Header& header) override;
  void entry_started(std::int32_t i) override;
  void entry_read(const Entry& entry, const Range& range) override;
  Outcome dump_ahead(const char* path, const Range& range) override;
  void packet(std::int32_t PN, const PacketValues& da) override;
  void packet_ahead(std::int32_t PN) override;
  void line_skipped(std::int64_t line, SkipReason why) override;
  void last_line_cut(std::int64_t line, bool held, std::int32_t PN) override;
  void entry_finished(const Entry& entry) override;
  bool entry_failed(const Outcome& outcome, std::int64_t lines_read) override;
  void lines_past_numfile(std::int64_t first_line, std::int64_t count) override;

  void problem(const Problem& problem) override;
  void note(const Note& note) override;

 private:
  struct Read;
  struct Event;
  // Whether packet `PN` of the entry read on, values `da`, is placed now as in job order.
  bool places_as_in_order(std::int32_t PN, const PacketValues& da) const;
  // Reads on in entry `i`'s dump file; false when the survey must read every file.
  bool read_on_entry(std::int32_t i);
  // Entry `i`'s note of its last line now says `cut` (or is gone, with null).
  bool renote_cut(std::int32_t i, const Note* cut);
  // A free place for an event at `at`, the events from there on moved up; null when full.
  Event* insert_event(std::int32_t at);

  // The entry being read (or read on).
  struct Current {
    std::int32_t entry = -1;
    Range range{};
    bool failed = false;      // it failed
    bool wrong = false;       // what it read on in cannot be placed so
    bool cut = false;         // it ended in a line without its line feed, told in cut_note_
    bool span_known = false;  // `span` is that line's packet's, held back
    PayloadSpan span{};
  };

  Survey& survey_;
  JobReader& reader_;
  InputLog& inputs_;
  std::unique_ptr<Read[]> reads_;
  std::unique_ptr<char[]> names_;  // each entry's dump file name, as the job file gives it
  std::size_t names_used_ = 0;
  // What the survey told, in its order: `count` events, their problems in `problems`.
  struct Told {
    std::unique_ptr<Event[]> events;
    std::int32_t count = 0;
    std::unique_ptr<Problem[]> problems;
  };
  Told told_;
  Current now_;
  std::int32_t entries_ = 0;  // entries read
  std::unique_ptr<Note> cut_note_;
  bool usable_ = false;      // the last survey can be read on from
  bool reading_on_ = false;  // read_on() reads
};

}  // namespace imgrebuild::cover
