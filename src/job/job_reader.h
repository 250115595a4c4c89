// The reading of a job that every program shares: the job file's header, its entries in order,
// each entry's dump file. What a program does with each step is its own (imgrebuild's reception
// maps and their merge of entries of one range among it): it says so through a JobObserver.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/failure.h"
#include "base/line_reader.h"
#include "base/platform.h"
#include "dump/dump_reader.h"
#include "entry/entry.h"
#include "job/header.h"

namespace imgrebuild {

// The steps of a job's reading, in the order in which they come. Each default does nothing.
class JobObserver {
 public:
  // Header line `number` (kImagesizeLine, kNumfileLine or kSC_SLine) gave `value`.
  virtual void header_value(int number, std::int32_t value);
  // The header is read and `imagesize` fits the image: the entries come next. A failure returned
  // here ends the reading with it.
  [[nodiscard]] virtual Outcome job_started(const Header& header);
  // Entry `i` (from 0) starts, before its line is read.
  virtual void entry_started(std::int32_t i);
  // The entry line has been read and its range derived; it is not yet checked.
  virtual void entry_read(const Entry& entry, const Range& range);
  // The entry's dump file, at `path`, is to be read next. A failure returned here is the entry's
  // as a failure of its dump file would be (entry_failed() is told of it), and the file is not
  // opened.
  [[nodiscard]] virtual Outcome dump_ahead(const char* path, const Range& range);
  // A packet line of the entry's dump file carried packet `PN` and the values `da`.
  virtual void packet(std::int32_t PN, const PacketValues& da);
  // A hint that packet(PN, ...) may follow within a few lines (PacketSink::packet_ahead()).
  virtual void packet_ahead(std::int32_t PN);
  // Asked after dump_ahead(): where the entry's packets are placed directly instead of told of
  // one by one (PacketSink::direct_placement()); then packet() and packet_ahead() are not
  // called for this entry. By default nowhere.
  virtual DirectPlacement direct_placement();
  // Line `line` (from 1) of the entry's dump file was skipped: it is not a whole packet, or its
  // packet number composes negative, for `why`.
  virtual void line_skipped(std::int64_t line, SkipReason why);
  // The entry's dump file ended in a line without its line feed: line `line`, read as it
  // stands, or, with `held`, held back (JobReader::set_hold_unterminated()); then `PN` is the
  // packet it would carry (DumpReader::held_packet()), -1 when that cannot be told. Before
  // entry_finished().
  virtual void last_line_cut(std::int64_t line, bool held, std::int32_t PN);
  // The entry's dump file has been read as far as it goes: the entry is finished. `entry` is
  // the one entry_read() gave.
  virtual void entry_finished(const Entry& entry);
  // The entry failed with `outcome`, its range refused (kEntryRange) or its dump file unreadable
  // or stopped by a line that is not image data, after `lines_read` of its lines. Return true to
  // go on: an entry that reached its dump file is then finished with the packets read before the
  // failure, and the next entry follows. Return false to end the reading with `outcome`.
  virtual bool entry_failed(const Outcome& outcome, std::int64_t lines_read);
  // After the last entry: the job file goes on with `count` lines that are not blank, which no
  // entry reads (`numfile` is smaller than the entry lines), the first of them line `first_line`.
  // Only the first kMaxLinesPastNumfile lines after the last entry are read for it, so `count`
  // is at most that. Not called when there are none, or when the reading ended with a failure.
  virtual void lines_past_numfile(std::int64_t first_line, std::int64_t count);

 protected:
  ~JobObserver() = default;
};

// The most lines after the last entry that are read to find lines past `numfile`: a note on the
// slip needs no more, and a job file with a huge tail costs a run no time.
inline constexpr std::int64_t kMaxLinesPastNumfile = 1024;

// Everything a job's reading works on, allocated at construction (which may throw
// std::bad_alloc) and reused by every later call; read() allocates nothing.
class JobReader {
 public:
  // Reads the job whose "file_info.txt" lies in `dir`; relative dump file names are looked up
  // there too.
  explicit JobReader(const std::filesystem::path& dir);
  JobReader(const JobReader&) = delete;
  JobReader& operator=(const JobReader&) = delete;

  // Reads the job from its header to its last entry and the lines after it, telling
  // `observer` of every step. Ends at the first failure that the observer does not go on from, and
  // at any failure of the job file itself: kReadFileOpen (the file cannot be opened or read; with
  // the system's error), kHeaderNoValue (detail: the line), kImagesizeRange, kLineMissing (detail:
  // the line). A read error in the lines after the last entry ends their count alone.
  [[nodiscard]] Outcome read(JobObserver& observer);

  // True when `target` is the job file or a dump file that one of the first `numfile` entry lines
  // names (the same device and file number: another path, a symlink or a hard link of it), by a
  // reading of the job file of its own through `lines`, which has nothing to do with read(): it
  // may come between two of its steps, before the first entry. A file that cannot be looked at
  // is not `target`; the reading ends where the job file does or cannot be read. Allocates
  // nothing but the stream of the job file.
  //
  // `sole_name`, when not null, is the name in the job directory of `target`, which no other
  // name leads to but through a symbolic link (identify_file()'s `sole`). Then a dump file name
  // without a directory is looked at only when it may lead to `target`: when it is `sole_name`
  // or one of the job directory's links (find_directory_links(), into `links`), either with the
  // letters A to Z in any case, as file systems that fold case read them, or when it holds
  // anything but printable ASCII or ends in '.', which some file systems read otherwise too.
  // Every other name is the directory entry of its own name, not `target`'s.
  bool names_file(const FileIdentity& target, const char* sole_name, std::int32_t numfile,
                  LineReader& lines, DirectoryLinks& links);

  // Calls `named(path, name, context)` for the dump file name of every line of the job file from
  // the first entry line on, past `numfile` too and whatever the header holds (blank lines
  // left out), `path` the name joined as path_of() joins it, by a reading of the job file of its
  // own through `lines`, as names_file() reads it. Nothing when the job file cannot be opened;
  // the reading ends where it ends or cannot be read. Allocates nothing but the stream.
  using Named = void (*)(const char* path, const char* name, void* context);
  void each_dump_name(LineReader& lines, Named named, void* context);

  // Reads on in the dump file at `path` of an entry of range `range` that an earlier read() (or
  // read_on()) read as far as `from` (its dump_stop()): tells `observer` of the packets and
  // skipped lines that follow, and of a last line without its line feed (as read() tells), but
  // of no entry's start or end. The reading's failure is returned, not told.
  [[nodiscard]] Outcome read_on(const char* path, const Range& range, const DumpPlace& from,
                                JobObserver& observer);
  // Within entry_finished(), and after read_on(): the bytes of the entry's dump file read, where
  // a reading of what is appended to it would start, and whether it can (DumpReader::stop()).
  std::int64_t dump_bytes_read() const { return dump_.bytes_read(); }
  DumpPlace dump_stop() const { return dump_.stop(); }
  bool dump_resumable() const { return dump_.resumable(); }
  // Forgets that a line was held back, before the read_on() calls that replace a read().
  void forget_held() { held_ = false; }

  // `name` joined to the job directory as join_path() joins them; valid until the next call, and
  // for a dump file name until the next entry. Requires a name of at most kMaxLineChars chars.
  const char* path_of(const char* name);

  // The job directory, as the constructor took it ("" for the current one).
  const std::string& dir() const { return dir_; }

  // With `on`, the last line of a dump file or of the job file that has no line feed yet is
  // not read while it may still grow (see LineReader::set_hold_unterminated()); held(): the
  // last read() held such a line back.
  void set_hold_unterminated(bool on) {
    dump_.set_hold_unterminated(on);
    job_lines_.set_hold_unterminated(on);
  }
  bool held() const { return held_; }

 private:
  class Packets;
  [[nodiscard]] Outcome read_job(JobObserver& observer);  // read() but for held()
  [[nodiscard]] Outcome job_unreadable() const;           // the job file's read failed
  [[nodiscard]] Outcome read_header_line(int number, std::int32_t& value);
  [[nodiscard]] Outcome read_entry_of(std::int32_t i, const Header& header, JobObserver& observer);

  // Reads on from job file line `line_number` and tells `observer` of the lines past numfile.
  void count_lines_past_numfile(std::int64_t line_number, JobObserver& observer);

  LineReader job_lines_{std::size_t{1} << 16};
  DumpReader dump_;
  Entry entry_{};
  std::string dir_;
  std::string path_;
  bool held_ = false;
};

}  // namespace imgrebuild
