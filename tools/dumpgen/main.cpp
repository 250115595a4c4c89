// dumpgen: turns a binary file into an imgrebuild job (file_info.txt plus packet dumps),
// optionally losing packets and resending them in later passes; or, with --redump, cuts the
// dumps of page ranges again into a job it made.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "messages.h"
#include "options.h"
#include "packets.h"
#include "redump.h"

namespace dumpgen {
namespace {

struct Stretch {
  std::uint64_t first_page;  // image page of the stretch's first page
  std::uint64_t pagecount;
  std::uint64_t packets;
  // The stretch's packet k has its entry at got + k, so the stretches lie one after another in one
  // table without gaps.
  std::size_t got;  // offset into the arrival table
  bool repass;
};

// Writes at `p` the lines of the packets of stretch `st` that arrived in pass `pass` (by
// `arrived`, the stretch's part of the arrivals), each corrupted as --corrupt draws it, and sets
// `sent` to the packets that the pass sent. Returns the end of the lines.
char* put_pass(char* p, const Stretch& st, std::uint32_t pass, const std::uint32_t* arrived,
               std::uint64_t end, const Options& opt, const std::vector<unsigned char>& data,
               const Hex& hex, std::mt19937_64& corrupting, std::uint64_t& sent) {
  const std::uint64_t base = st.first_page * kPageBytes;
  for (std::uint64_t k = 0; k < st.packets; ++k) {
    if (pass > 1 && arrived[k] != 0 && arrived[k] < pass) continue;  // already there
    ++sent;
    if (arrived[k] != pass) continue;
    char* const line = p;
    p = put_packet(p, k, base, end, data, hex, opt.sending.crlf);
    corrupt_packet(line, k, base, end, opt.sending.corrupt, corrupting, hex);
  }
  return p;
}

// The image of `size` bytes cut into stretches of opt.pages pages (the last one shorter), those
// that --repass names marked; `packet_total` is set to the packets of them all.
std::vector<Stretch> cut_stretches(const Options& opt, std::uint64_t size,
                                   std::size_t& packet_total) {
  const std::uint64_t total_pages =
      std::max<std::uint64_t>(1, (size + kPageBytes - 1) / kPageBytes);
  std::vector<Stretch> stretches;
  packet_total = 0;
  for (std::uint64_t first = 0; first < total_pages; first += opt.pages) {
    const std::uint64_t count = std::min(opt.pages, total_pages - first);
    const std::uint64_t packets = count * kPageBytes / kPayloadBytes + 1;
    stretches.push_back({first, count, packets, packet_total, opt.repass_all});
    packet_total += packets;
  }
  for (std::uint64_t index : opt.repass) {
    if (index >= stretches.size())
      usage_error("--repass index " + std::to_string(index) +
                  " is out of range (stretches are 0.." + std::to_string(stretches.size() - 1) +
                  ")");
    stretches[index].repass = true;
  }
  return stretches;
}

// The pass in which each packet arrived, 0 if it never did, by the seeded draws of the losses.
std::vector<std::uint32_t> draw_arrivals(const Options& opt, const std::vector<Stretch>& stretches,
                                         std::size_t packet_total) {
  std::vector<std::uint32_t> got(packet_total, 0);
  std::mt19937_64 rng(opt.sending.seed);
  bool missing = true;
  for (std::uint32_t pass = 1; pass <= opt.passes && missing; ++pass) {
    missing = false;
    for (const Stretch& st : stretches) {
      if (pass > 1 && !st.repass) continue;
      const std::uint64_t base = st.first_page * kPageBytes;
      for (std::uint64_t k = 0; k < st.packets; ++k) {
        std::uint32_t& g = got[st.got + k];
        if (g != 0) continue;
        const double draw = unit_draw(rng);
        const bool lost =
            draw < opt.sending.loss && base + k * kPayloadBytes >= opt.sending.protect;
        if (lost)
          missing = missing || st.repass;
        else
          g = pass;
      }
    }
  }
  return got;
}

// The dump files of stretch `st`, one a pass that sent it a packet (by `arrived`, its part of
// the arrivals), lines through `buf`; `entries` gets their names, each ending in `eol`, and
// `summary` a line for each. Returns how many.
std::size_t write_stretch(const Options& opt, const std::vector<unsigned char>& data,
                          const std::filesystem::path& outdir, const Stretch& st,
                          const std::uint32_t* arrived, std::vector<char>& buf, const Hex& hex,
                          std::mt19937_64& corrupting, std::string& entries, std::string& summary) {
  const char* eol = opt.sending.crlf ? "\r\n" : "\n";
  const std::size_t line_chars = kLineChars + (opt.sending.crlf ? 1 : 0);
  const std::uint64_t base = st.first_page * kPageBytes;
  const std::uint64_t limit = base + st.pagecount * kPageBytes;
  const std::uint64_t end = std::min(limit + 1, std::uint64_t{data.size()});  // padding's first
  const std::uint64_t start_page = opt.sc_s * kSectorPages + st.first_page;
  const std::uint64_t end_page = start_page + st.pagecount - 1;
  const std::string range = "_" + std::to_string(start_page / kSectorPages) + "_" +
                            std::to_string(start_page % kSectorPages) + "_" +
                            std::to_string(end_page / kSectorPages) + "_" +
                            std::to_string(end_page % kSectorPages) + ".txt";
  std::size_t files = 0;
  for (std::uint32_t pass = 1; pass <= opt.passes && (pass == 1 || st.repass); ++pass) {
    std::uint64_t sent = 0;
    char* const p = put_pass(buf.data(), st, pass, arrived, end, opt, data, hex, corrupting, sent);
    if (sent == 0 && pass > 1) break;  // nothing left to resend
    const std::size_t lines = static_cast<std::size_t>(p - buf.data()) / line_chars;
    const std::string name = (pass == 1 ? opt.prefix : opt.prefix + std::to_string(pass)) + range;
    write_file(outdir / name, buf.data(), static_cast<std::size_t>(p - buf.data()));
    entries += name + eol;
    summary +=
        name + " sent " + std::to_string(sent) + " lost " + std::to_string(sent - lines) + "\n";
    ++files;
  }
  return files;
}

}  // namespace
}  // namespace dumpgen

int main(int argc, char** argv) {
  using namespace dumpgen;
  const Options opt = parse_args(argc, argv);
  const std::vector<unsigned char> data = read_input(opt.operands[0]);
  const std::filesystem::path outdir = opt.operands[1];
  const std::uint64_t size = data.size();
  if (opt.redump_given) redump(opt, data, outdir);

  std::size_t packet_total = 0;
  const std::vector<Stretch> stretches = cut_stretches(opt, size, packet_total);
  const std::vector<std::uint32_t> got = draw_arrivals(opt, stretches, packet_total);
  prepare_outdir(opt, outdir);

  const Hex hex;
  const std::size_t line_chars = kLineChars + (opt.sending.crlf ? 1 : 0);
  std::vector<char> buf((kMaxStretchPages * kPageBytes / kPayloadBytes + 1) * line_chars);
  std::mt19937_64 corrupting(opt.sending.seed ^ kCorruptingSeed);
  std::string entries, summary;
  std::size_t numfile = 0;
  for (const Stretch& st : stretches) {
    numfile += write_stretch(opt, data, outdir, st, got.data() + st.got, buf, hex, corrupting,
                             entries, summary);
  }

  const char* eol = opt.sending.crlf ? "\r\n" : "\n";
  std::string info = std::string("imgrebuild job written by dumpgen") + eol;
  info += "imagesize " + std::to_string(size) + eol;
  info += "numfile " + std::to_string(numfile) + eol;
  info += "SC_S " + std::to_string(opt.sc_s) + eol;
  info += entries;
  write_file(outdir / "file_info.txt", info.data(), info.size());
  (void)std::fputs(summary.c_str(), stdout);  // exit_printed() tells a failed write
  exit_printed();
}
