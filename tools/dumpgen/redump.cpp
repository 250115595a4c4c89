#include "redump.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "entry/entry_range.h"
#include "files.h"
#include "job/header.h"
#include "jobfile/add.h"
#include "jobfile/job_text.h"
#include "messages.h"
#include "packets.h"

namespace dumpgen {
namespace {

// A page range of --redump, in absolute pages (sector * 1024 + page), both ends included.
struct PageRange {
  std::uint64_t first, last;
  std::string text;  // as given, SSC:SP-ESC:EP
};

// The items of --redump's value, each SSC:SP-ESC:EP of at most kMaxStretchPages pages, none
// twice.
std::vector<PageRange> parse_redump(const std::string& value) {
  std::vector<PageRange> ranges;
  std::size_t at = 0;
  for (;;) {
    at = value.find_first_not_of(" \t\n", at);
    if (at == std::string::npos) break;
    const std::size_t end = std::min(value.find_first_of(" \t\n", at), value.size());
    PageRange r{0, 0, value.substr(at, end - at)};
    at = end;
    const std::optional<imgrebuild::AbsolutePages> pages =
        imgrebuild::read_range_text(r.text, UINT32_MAX);
    if (!pages)
      usage_error("bad range '" + r.text + "' for --redump: it takes SSC:SP-ESC:EP, SP and EP " +
                  "below 1024, the end not before the start");
    r.first = static_cast<std::uint64_t>(pages->first);
    r.last = static_cast<std::uint64_t>(pages->last);
    if (r.last - r.first + 1 > kMaxStretchPages)
      usage_error("range " + r.text + " of --redump holds " + std::to_string(r.last - r.first + 1) +
                  " pages, more than the " + std::to_string(kMaxStretchPages) +
                  " of one dump file");
    for (const PageRange& earlier : ranges) {
      if (earlier.first == r.first && earlier.last == r.last)
        usage_error("range " + r.text + " is given twice to --redump");
    }
    ranges.push_back(r);
  }
  if (ranges.empty()) usage_error("--redump needs at least one range SSC:SP-ESC:EP");
  return ranges;
}

// The highest N of a name "redumpN_..." (N decimal digits), or 0.
std::uint64_t redump_number(const std::string& name) {
  const std::string prefix = "redump";
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::size_t under = name.find('_', prefix.size());
  std::uint64_t n = 0;
  if (under == std::string::npos ||
      !parse_u64(name.substr(prefix.size(), under - prefix.size()), UINT32_MAX, n))
    return 0;
  return n;
}

// The job in `outdir`, whose image `data` must be, with every range of `ranges` in it. Returns
// its job file; `first_page` is set to the job's first absolute page, page 0 of sector SC_S.
imgrebuild::jobfile::JobText job_to_redump(const Options& opt,
                                           const std::vector<unsigned char>& data,
                                           const std::filesystem::path& outdir,
                                           const std::vector<PageRange>& ranges,
                                           std::uint64_t& first_page) {
  const std::filesystem::path info_path = outdir / "file_info.txt";
  imgrebuild::jobfile::JobText job;
  if (const std::string reason =
          imgrebuild::jobfile::read_job_text(info_path.string().c_str(), job);
      !reason.empty())
    fail(info_path.string(), reason);
  if (!job.imagesize || !job.numfile || !job.SC_S || *job.SC_S < 0)
    fail(info_path.string(),
         "holds no job: no imagesize on line 2, no numfile on line 3 or no SC_S on line 4");
  const std::int64_t imagesize = *job.imagesize, SC_S = *job.SC_S;
  // The dumps are cut from the job's own image: an input of another size is another file.
  if (imagesize < 0 || static_cast<std::uint64_t>(imagesize) != data.size())
    fail(opt.operands[0], "holds " + std::to_string(data.size()) + " bytes, not the imagesize " +
                              std::to_string(imagesize) + " of " + shown(info_path.string()));

  // Every range lies in the input, from page 0 of sector SC_S to the input's last page.
  first_page = static_cast<std::uint64_t>(SC_S) * kSectorPages;
  const std::uint64_t input_pages =
      std::max<std::uint64_t>(1, (data.size() + kPageBytes - 1) / kPageBytes);
  for (const PageRange& r : ranges) {
    if (r.first < first_page)
      usage_error(info_path.string(), "range " + r.text + " starts before sector SC_S " +
                                          std::to_string(SC_S) + ", where the job's image starts");
    if (r.last - first_page >= input_pages)
      usage_error(opt.operands[0],
                  "range " + r.text + " ends past the input's last page " +
                      std::to_string((first_page + input_pages - 1) / kSectorPages) + ":" +
                      std::to_string((first_page + input_pages - 1) % kSectorPages));
  }
  return job;
}

// N: one more than the highest redump number among OUTDIR's files and the job's entries.
std::uint64_t next_redump_number(const imgrebuild::jobfile::JobText& job,
                                 const std::filesystem::path& outdir) {
  std::uint64_t number = 0;
  for (auto k = static_cast<std::size_t>(imgrebuild::kFirstEntryLine - 1); k < job.lines(); ++k)
    number = std::max(number, redump_number(job.texts[k]));
  std::error_code ec;
  std::filesystem::directory_iterator it(outdir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    number = std::max(number, redump_number(it->path().filename().string()));
  if (ec) fail(outdir.string(), "cannot be read: " + ec.message());
  return number + 1;
}

// Writes the dump file "redumpN_SSC_SP_ESC_EP.txt" of each of `ranges` (the job's image starting
// at absolute page `first_page`); `entries` gets their names, `summary` a line for each.
void cut_redumps(const Options& opt, const std::vector<unsigned char>& data,
                 const std::filesystem::path& outdir, const std::vector<PageRange>& ranges,
                 std::uint64_t first_page, std::uint64_t number, std::vector<std::string>& entries,
                 std::string& summary) {
  const Hex hex;
  const std::size_t line_chars = kLineChars + (opt.sending.crlf ? 1 : 0);
  std::vector<char> buf((kMaxStretchPages * kPageBytes / kPayloadBytes + 1) * line_chars);
  std::mt19937_64 rng(opt.sending.seed);
  std::mt19937_64 corrupting(opt.sending.seed ^ kCorruptingSeed);
  for (const PageRange& r : ranges) {
    const std::uint64_t pages = r.last - r.first + 1;
    const std::uint64_t packets = pages * kPageBytes / kPayloadBytes + 1;
    const std::uint64_t base = (r.first - first_page) * kPageBytes;
    const std::uint64_t end = std::min(base + pages * kPageBytes + 1, std::uint64_t{data.size()});
    char* p = buf.data();
    for (std::uint64_t k = 0; k < packets; ++k) {
      const double draw = unit_draw(rng);
      if (draw < opt.sending.loss && base + k * kPayloadBytes >= opt.sending.protect) continue;
      char* const line = p;
      p = put_packet(p, k, base, end, data, hex, opt.sending.crlf);
      corrupt_packet(line, k, base, end, opt.sending.corrupt, corrupting, hex);
    }
    const std::string name =
        "redump" + std::to_string(number) + "_" + std::to_string(r.first / kSectorPages) + "_" +
        std::to_string(r.first % kSectorPages) + "_" + std::to_string(r.last / kSectorPages) + "_" +
        std::to_string(r.last % kSectorPages) + ".txt";
    write_file(outdir / name, buf.data(), static_cast<std::size_t>(p - buf.data()));
    const std::size_t lines_written = static_cast<std::size_t>(p - buf.data()) / line_chars;
    entries.push_back(name);
    summary += name + " sent " + std::to_string(packets) + " lost " +
               std::to_string(packets - lines_written) + "\n";
  }
}

}  // namespace

void redump(const Options& opt, const std::vector<unsigned char>& data,
            const std::filesystem::path& outdir) {
  const std::vector<PageRange> ranges = parse_redump(opt.redump);
  std::uint64_t first_page = 0;
  const imgrebuild::jobfile::JobText job = job_to_redump(opt, data, outdir, ranges, first_page);
  std::vector<std::string> entries;
  std::string summary;
  cut_redumps(opt, data, outdir, ranges, first_page, next_redump_number(job, outdir), entries,
              summary);
  // The new entries go right after the last entry that numfile reads, numfile raised by their
  // number, as imgjob adds them; every other byte of the job file stays as it was.
  const imgrebuild::jobfile::AddOutcome added =
      imgrebuild::jobfile::add_entries(outdir.string(), entries);
  if (added.status != imgrebuild::jobfile::AddStatus::kAdded) {
    for (const std::string& message : added.messages)
      (void)std::fprintf(stderr, "dumpgen: %s\n", message.c_str());
    std::exit(1);
  }
  (void)std::fputs(summary.c_str(), stdout);  // exit_printed() tells a failed write
  exit_printed();
}

}  // namespace dumpgen
