/*
 * Dry-reads a whole job and collects what is wrong with it as lines of text. The job reader drives
 * an observer, which remembers the current entry and turns refused ranges, unreadable dump files,
 * repeated files and unread lines into messages in the caller's report. Entry failures are
 * recorded and the reading goes on, so one pass covers many of them; a failure that ends the
 * reading comes back as its outcome and is worded last.
 */
#include "jobfile/check.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/failure.h"
#include "base/image.h"
#include "base/platform.h"
#include "job/job_reader.h"
#include "jobfile/job_text.h"
#include "jobfile/range_text.h"

namespace imgrebuild::jobfile {
namespace {

const char* skip_reason(SkipReason why) {
  // Indexed by the enum's value, so the order here must match SkipReason and a new reason needs
  // its text at the same position.
  static const char* const kReasons[] = {
      "too few values",                                  // kTooFewValues
      "a value that is no hex number",                   // kNotHex
      "values parted by another separator than blanks",  // kOtherSeparator
      "a packet number that composes negative",          // kNegativePacketNumber
  };
  return kReasons[static_cast<int>(why)];
}

// Keeps state per entry (number, path, skipped lines) that later callbacks for the same entry rely
// on, and the list of files seen across the whole job.
class Checker final : public JobObserver {
 public:
  Checker(JobReader& reader, CheckReport& report)
      : reader_(reader), job_file_(reader.path_of("file_info.txt")), report_(report) {}

  Outcome job_started(const Header& header) override {
    header_ = header;
    return {};
  }
  void entry_started(std::int32_t i) override {
    i_ = i;
    skipped_ = 0;
  }
  void entry_read(const Entry& entry, const Range& /*range*/) override {
    entry_ = std::make_unique<Entry>(entry);
    // Copied into a string because path_of()'s result lasts only until its next call.
    dump_ = reader_.path_of(entry.na);
    ++report_.entries;
    Listed l{dump_, false, {}};
    l.known = identify_file(dump_.c_str(), l.id);
    // Compares file identities, not names, so two paths or links to one file match. A file that
    // cannot be identified matches nothing.
    for (std::size_t k = 0; l.known && k < listed_.size(); ++k) {
      if (!listed_[k].known || !(listed_[k].id == l.id)) continue;
      problem(line_of(i_), "entry " + std::to_string(i_) + " '" + entry.na +
                               "' names the dump file of entry " + std::to_string(k) +
                               ", which a survey would count twice");
      // One message per entry, naming the earliest match: if entries 0, 2 and 3 share a file, both
      // 2 and 3 are reported against entry 0.
      break;
    }
    // Pushed even when the file is not known, so that an index in listed_ stays equal to the entry
    // number.
    listed_.push_back(l);
  }
  void line_skipped(std::int64_t line, SkipReason why) override {
    // Only the first skipped line is kept in detail; the rest are counted, so a bad dump file
    // yields one note instead of thousands.
    if (skipped_++ == 0) {
      first_skipped_ = line;
      first_why_ = why;
    }
  }
  void entry_finished(const Entry& /*entry*/) override { tell_skipped(); }
  bool entry_failed(const Outcome& outcome, std::int64_t lines_read) override {
    if (outcome.failure == Failure::kEntryRange) {
      problem(line_of(i_), "entry " + std::to_string(i_) + " '" + entry_->na +
                               "': " + range_refusal(*entry_, header_.SC_S));
    } else if (outcome.failure == Failure::kNotImageData) {
      char id[64];
      (void)std::snprintf(id, sizeof id, "ID=%x is not image data",
                          static_cast<unsigned>(outcome.detail));
      say(false, dump_, lines_read,
          std::string(id) + "; imgrebuild stops there, imgcover reads no further in the file");
    } else {
      say(false, dump_, 0, read_reason(outcome.error));
    }
    // Going on lets later entries be checked too; an entry stopped within its dump file still gets
    // entry_finished(), which tells its skipped lines after this problem.
    return true;
  }
  void lines_past_numfile(std::int64_t first_line, std::int64_t count) override {
    // The reader stops counting at kMaxLinesPastNumfile, so a count equal to it is only a lower
    // bound.
    problem(first_line, std::to_string(count) + (count == kMaxLinesPastNumfile ? " or more" : "") +
                            (count == 1 ? " line" : " lines") + " past numfile " +
                            std::to_string(header_.numfile) + ": no entry reads them");
  }

  // After the reading: a failure that ended it.
  void ended(const Outcome& outcome) {
    switch (outcome.failure) {
      case Failure::kNone:
        break;
      case Failure::kHeaderNoValue:
        problem(outcome.detail, "no value (write a label, a blank and a decimal number)");
        break;
      case Failure::kImagesizeRange:
        problem(kImagesizeLine, "imagesize " + std::to_string(header_.imagesize) +
                                    " out of range (" + std::to_string(kMinImagesize) + " to " +
                                    std::to_string(kMaxImagesize) + ")");
        break;
      case Failure::kLineMissing:
        problem(outcome.detail, "entry line missing (numfile is " +
                                    std::to_string(header_.numfile) + "); no entry from here on");
        break;
      default:  // the job file itself
        report_.readable = false;
        say(false, job_file_, 0, read_reason(outcome.error));
        break;
    }
  }

 private:
  struct Listed {
    std::string path;
    bool known;
    FileIdentity id;
  };
  // Entries count from 0: entry 0 stands on kFirstEntryLine itself, entry 2 two lines below.
  static std::int64_t line_of(std::int32_t i) { return kFirstEntryLine + i; }
  void problem(std::int64_t line, const std::string& reason) {
    say(false, job_file_, line, reason);
  }
  // A `line` of 0 means the message concerns the file as a whole and leaves the number out. Notes
  // are listed but do not add to `problems`.
  void say(bool note, const std::string& file, std::int64_t line, const std::string& reason) {
    std::string text = note ? "note: " : "";
    text += file + ": ";
    if (line > 0) text += "line " + std::to_string(line) + ": ";
    report_.lines.push_back(text + reason);
    if (!note) ++report_.problems;
  }
  void tell_skipped() {
    if (skipped_ == 0) return;
    say(true, dump_, first_skipped_,
        std::to_string(skipped_) + (skipped_ == 1 ? " line" : " lines") +
            " skipped as not whole packets, the first for " + skip_reason(first_why_));
    skipped_ = 0;
  }

  JobReader& reader_;
  std::string job_file_;
  CheckReport& report_;
  Header header_;
  std::int32_t i_ = 0;
  std::unique_ptr<Entry> entry_;  // the last entry read (an Entry holds a line of 2000 chars)
  std::string dump_;
  std::vector<Listed> listed_;
  std::int64_t skipped_ = 0, first_skipped_ = 0;
  SkipReason first_why_ = SkipReason::kTooFewValues;
};

}  // namespace

CheckReport check_job(const std::string& dir) {
  CheckReport report;
  const auto reader = std::make_unique<JobReader>(dir);
  Checker checker(*reader, report);
  // The checker holds references to both the reader and the report, so both are declared before it
  // and outlive it.
  checker.ended(reader->read(checker));
  return report;
}

}  // namespace imgrebuild::jobfile
