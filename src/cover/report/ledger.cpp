/*
 * Keeps the history of asked pages in a file that only grows, and works out from it how often and
 * when each image page was asked for. read() turns the file's lines into records and one shared
 * list of absolute ranges; place() then spreads them over per-page arrays for an image's start,
 * and only after that do asks(), last_time() and last_entries() mean anything. append() adds a
 * record to the file but not to the records in memory, so the history changes only with a new
 * read() and place().
 */
#include "cover/report/ledger.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/platform.h"
#include "cover/report/request_plan.h"
#include "entry/entry.h"
#include "entry/entry_range.h"

namespace imgrebuild::cover {
namespace {

// The number after `"key":` in `line`, or false.
bool number_after(std::string_view line, const char* key, double& value) {
  // The first match in the line counts, and `key` must bring its quotes and colon.
  const std::size_t at = line.find(key);
  if (at == std::string_view::npos) return false;
  // strtod() needs a terminated string, which a view into the whole text is not, so at most 40
  // characters are copied. It stops at the comma: " 12.500, ..." gives 12.5.
  const std::string text(line.substr(at + std::strlen(key), 40));
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end != text.c_str();
}

// One "SSC:SP-ESC:EP" into absolute pages.
bool read_range(std::string_view text, PageRange& range) {
  const std::optional<AbsolutePages> pages = read_range_text(text, INT32_MAX);
  if (pages) range = {pages->first, pages->last};
  return pages.has_value();
}

// A read that failed without an error of the system (none does) is said as EIO.
FileProblem unreadable(int error) { return {FileFault::kUnreadable, error != 0 ? error : EIO}; }

// Reads the record on `line` into `r`, its ranges appended to `ranges`; false when the line
// is none.
bool read_record(std::string_view line, Ledger::Record& r, std::vector<PageRange>& ranges) {
  double entries = 0;
  // A failed search is handed on as npos, so `close` is npos if the key or either bracket is
  // absent.
  const std::size_t list = line.find("\"requests\":");
  const std::size_t open = list == std::string_view::npos ? list : line.find('[', list);
  const std::size_t close = open == std::string_view::npos ? open : line.find(']', open);
  // The brace after the list shows that the record was written to its end; a line cut before it is
  // refused.
  if (!number_after(line, "\"time\":", r.time) || !number_after(line, "\"entries\":", entries) ||
      close == std::string_view::npos || line.find('}', close) == std::string_view::npos)
    return false;
  r.entries = static_cast<std::int64_t>(entries);
  // `at` starts on the bracket and moves to each closing quote, so every turn takes the next
  // quoted range. An empty list is a record with no ranges. On failure, ranges already appended
  // stay there, and the caller must drop them.
  for (std::size_t at = open;;) {
    const std::size_t quote = line.find('"', at + 1);
    if (quote == std::string_view::npos || quote > close) return true;
    const std::size_t end = line.find('"', quote + 1);
    PageRange range{};
    if (end == std::string_view::npos || end > close ||
        !read_range(line.substr(quote + 1, end - quote - 1), range))
      return false;
    ranges.push_back(range);
    at = end;
  }
}

}  // namespace

FileProblem Ledger::read(const char* path, std::vector<std::int64_t>& skipped) {
  // The pages' history is taken here, before the start: place() comes after it.
  if (!asks_) {
    // The arrays are left unset here; place() fills them.
    asks_.reset(new std::uint16_t[kImagePages]);
    last_time_.reset(new double[kImagePages]);
    last_entries_.reset(new std::int64_t[kImagePages]);
  }
  records_.clear();
  ranges_.clear();
  int error = 0;
  std::FILE* file = open_regular_to_read(path, error);
  if (file == nullptr) {
    // A missing file is no problem: the ledger is empty and append() will create it.
    if (error == ENOENT) return {};
    return error == kNotARegularFile ? FileProblem{FileFault::kNotRegular} : unreadable(error);
  }
  // Read whole, in lines of any length: a record holds as many ranges as the lines asked for.
  std::string text;
  char block[1 << 16];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, n);
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose(), which may change errno.
  const int read_error = errno;
  (void)std::fclose(file);
  if (failed) return unreadable(read_error);
  // append() needs to know this, or its record would join the unfinished line.
  cut_short_ = !text.empty() && text.back() != '\n';
  std::int64_t number = 0;
  for (std::size_t at = 0; at < text.size();) {
    // Without a further line feed find() gives npos, and the minimum makes the line end with the
    // text.
    const std::size_t lf = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, lf - at);
    at = lf + 1;
    // Blank lines are counted too, so the number is the one an editor shows.
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    Record r{0, 0, ranges_.size(), 0};
    if (!read_record(line, r, ranges_)) {
      // Takes back the ranges that a refused line had added, so that the next record's ranges
      // begin where its `first` says.
      ranges_.resize(r.first);
      skipped.push_back(number);
      continue;
    }
    r.count = ranges_.size() - r.first;
    records_.push_back(r);
  }
  return {};
}

void Ledger::place(std::int64_t SC_S) {
  // Everything is reset first, so place() may be called again for another start.
  std::fill(asks_.get(), asks_.get() + kImagePages, std::uint16_t{0});
  std::fill(last_time_.get(), last_time_.get() + kImagePages, 0.0);
  std::fill(last_entries_.get(), last_entries_.get() + kImagePages, std::int64_t{0});
  const std::int64_t start = SC_S * kSectorPages;
  for (const Record& r : records_) {
    for (std::size_t k = r.first; k < r.first + r.count; ++k) {
      // Cuts the range to the image. With a start of 1000, pages 990 to 1010 become 0 to 10, while
      // 900 to 950 become 0 to -50, and the loop does not run.
      const std::int64_t first = std::max(ranges_[k].first - start, std::int64_t{0});
      const std::int64_t last = std::min(ranges_[k].last - start, kImagePages - 1);
      for (std::int64_t page = first; page <= last; ++page) {
        // The count stops at 65535, as wrapping to 0 would make the page look never asked.
        if (asks_[page] < UINT16_MAX) ++asks_[page];
        // The records need not be in order of time; between equal times the later line wins.
        if (r.time >= last_time_[page]) {
          last_time_[page] = r.time;
          last_entries_[page] = r.entries;
        }
      }
    }
  }
}

FileProblem Ledger::append(const char* path, double time, std::int64_t entries,
                           const PageRange* ranges, std::int64_t count, std::int64_t SC_S,
                           char* buffer, std::size_t bytes) {
  std::FILE* file = std::fopen(path, "ab");
  auto failed = [](int error) { return FileProblem{FileFault::kUnwritable, error}; };
  if (file == nullptr) return failed(errno);
  // setvbuf() must come before any other use of the stream, and the caller's buffer must last
  // until fclose().
  bool ok = std::setvbuf(file, buffer, _IOFBF, bytes) == 0;
  if (ok) {
    TextOut out(file);
    if (cut_short_) out.put('\n');
    out.say("{\"time\": %.3f, \"entries\": %lld, \"requests\": [", time,
            static_cast<long long>(entries));
    for (std::int64_t k = 0; k < count; ++k) {
      out.put(k == 0 ? "\"" : ", \"");
      // The ranges are image pages but the file holds absolute ones, hence SC_S; place() subtracts
      // it again.
      put_page_range(out, ranges[k], SC_S);
      out.put('"');
    }
    out.put("]}\n");
    ok = out.flush();
  }
  // The data must leave the stream's buffer before a sync can force it to the disk.
  ok = ok && std::fflush(file) == 0 && sync_file(file);
  const int error = errno;
  // The stream is closed in every case, but an earlier failure is reported in preference to one of
  // closing.
  if (std::fclose(file) != 0 && ok) return failed(errno);
  if (!ok) return failed(error != 0 ? error : EIO);
  // Cleared only after success. If a failed append is tried again, its extra line feed makes at
  // most a blank line, which read() passes over.
  cut_short_ = false;
  return {};
}

}  // namespace imgrebuild::cover
