// Whole runs of the library in a scratch directory, compared byte for byte with a plain model
// of the run built from the reference readings: transcript, status and "output.bin".
//
// Input: parts separated by the byte 0x1E. Part 0 is file_info.txt, with every '/' turned
// into '.' so that no name leaves the scratch directory; parts 1 to 8 are dump files, part k
// written under the name that entry line k - 1 gives (unless that name is empty, "." or "..",
// "file_info.txt", "output.bin" or too long for a file name).
//
// Built with IMGREBUILD_FUZZ_STALE_OUTPUT (fuzz_run_stale), the run finds an "output.bin" that an
// earlier run left, of the size this job's header asks for (when it gives an imagesize in range),
// its bytes taken from the input: the run overwrites it in place, and must leave it exactly as it
// leaves a new one, or untouched.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "rebuild/run.h"
#include "reference.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxDumps = 8;
const std::string kMarker = "not written by the run\n";
const std::string kFinished = "Program is finished.\r\n";

enum class Output { kUntouched, kAllFF, kImage };

struct Expected {
  std::string transcript;
  int status = -1;
  Output output = Output::kUntouched;
  std::int64_t outsize = 0;
  std::vector<std::uint8_t> image;  // the first outsize bytes of the image
};

// The run as its documented behaviour describes it, step by step and without any speed.
Expected model(const std::string& job, const std::map<std::string, std::string>& dumps) {
  Expected m;
  auto say = [&m](const std::string& s) { m.transcript += s; };
  say("Program start ver.3\r\n");
  const std::vector<std::string> lines = reference::lines(job);

  std::int32_t header[3];
  const char* const labels[3] = {"imagesize", "numfile", "SC_S"};
  for (std::size_t n = 0; n < 3; ++n) {
    const std::optional<std::int32_t> v =
        n + 1 < lines.size() ? reference::header_value(lines[n + 1]) : std::nullopt;
    if (!v) {
      say("file_info.txt line " + std::to_string(n + 2) + " has no value.\r\n");
      return m;
    }
    header[n] = *v;
    say(std::string(labels[n]) + "=" + std::to_string(*v) + "\r\n");
  }
  const std::int32_t imagesize = header[0], numfile = header[1], SC_S = header[2];
  if (imagesize < -1024 || imagesize > 23998976) {
    say("imagesize out of range.\r\n");
    return m;
  }
  // output.bin is there (a marker or a stale image) and never one of the job's inputs: a job
  // that names it among its first numfile entry lines is refused before anything is written.
  for (std::int64_t i = 0; i < numfile && static_cast<std::size_t>(i) + 4 < lines.size(); ++i) {
    if (lines[static_cast<std::size_t>(i) + 4] == "output.bin") {
      say("output.bin is an input file.\r\n");
      return m;
    }
  }
  m.output = Output::kAllFF;
  m.outsize = std::int64_t{imagesize} + 1024;
  m.image.assign(static_cast<std::size_t>(m.outsize), 0xFF);

  std::vector<int> judgeo(2000, 0);
  bool has_previous = false;
  std::int32_t previous[4] = {};
  for (std::int64_t i = 0; i < numfile; ++i) {
    say("\r\ni=" + std::to_string(i) + "\r\n");
    if (static_cast<std::size_t>(i) + 4 >= lines.size()) {
      say("file_info.txt line " + std::to_string(i + 5) + " is missing.\r\n");
      return m;
    }
    const std::string& na = lines[static_cast<std::size_t>(i) + 4];
    const reference::Fields f = reference::entry_fields(na);
    say("na=" + na + "\r\nSSC=" + std::to_string(f.value[0]) + " SP=" + std::to_string(f.value[1]) +
        " ESC=" + std::to_string(f.value[2]) + " EP=" + std::to_string(f.value[3]) + "\r\n");
    const reference::Range r = reference::range_of(f, SC_S);
    say("mcomsize=" + std::to_string(static_cast<long long>(r.mcomsize)) + "\r\n");
    if (!f.complete || !reference::fits(r)) {
      say("entry range error.\r\n");
      return m;
    }
    const auto dump = dumps.find(na);
    if (dump == dumps.end()) {
      say("read file open error.\r\n");
      return m;
    }
    const auto mcomsize = static_cast<std::int64_t>(r.mcomsize);
    const auto base = static_cast<std::int64_t>(r.base);
    const auto limit = static_cast<std::int64_t>(r.limit);
    std::vector<int> received(static_cast<std::size_t>(mcomsize), 0);
    std::vector<std::uint32_t> da;
    for (const std::string& line : reference::lines(dump->second)) {
      const reference::Kind kind = reference::packet_line(line, da);
      if (kind == reference::Kind::kNotImage) {
        char id[16];
        std::snprintf(id, sizeof id, "%x", da[0]);
        say(std::string("ID=") + id + "\r\nDATA IS NOT IMAGE DATA\r\nSTOP\r\n");
        return m;
      }
      if (kind == reference::Kind::kSkipped) continue;
      const std::uint32_t composed = da[1] << 16 | da[2] << 8 | da[3];
      if (composed >= 0x80000000U) continue;  // negative as a 32-bit signed number
      const std::int64_t PN = composed % mcomsize;
      received[static_cast<std::size_t>(PN)] = 1;
      for (std::int64_t n = 0; n < 163; ++n) {
        const std::int64_t p = base + PN * 163 + n;
        if (p > limit) break;
        if (p < m.outsize)
          m.image[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(da[5 + n]);
      }
    }
    const bool merged = has_previous && previous[0] == f.value[0] && previous[1] == f.value[1] &&
                        previous[2] == f.value[2] && previous[3] == f.value[3];
    say("\r\n");
    int lacked = 0;
    for (std::int64_t k = 0; k < mcomsize; ++k) {
      const int result = received[static_cast<std::size_t>(k)] | (merged ? judgeo[k] : 0);
      judgeo[k] = result;
      if (result == 0) {
        say("PN=" + std::to_string(k) + " is lacked.\r\n");
        ++lacked;
      }
    }
    if (lacked == 0) say("loss num = 0.\r\n");
    say("loss_num=" + std::to_string(lacked) + "\r\n");
    has_previous = true;
    for (int k = 0; k < 4; ++k) previous[k] = f.value[k];
  }
  say(kFinished);
  m.status = 0;
  m.output = Output::kImage;
  return m;
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The last line of the transcript, "\r\n" included.
std::string last_line(const std::string& transcript) {
  if (transcript.size() < 2) return transcript;
  const std::size_t before = transcript.rfind("\r\n", transcript.size() - 3);
  return before == std::string::npos ? transcript : transcript.substr(before + 2);
}

// The documented endings of a run, whatever the model says: every failure ends with one of
// these lines and status -1, a complete run with "Program is finished." and status 0.
bool is_failure_line(const std::string& line) {
  static const char* const kFixed[] = {
      "read file open error.\r\n",       "write file open error.\r\n", "write file error.\r\n",
      "imagesize out of range.\r\n",     "entry range error.\r\n",     "STOP\r\n",
      "output.bin is an input file.\r\n"};
  for (const char* fixed : kFixed) {
    if (line == fixed) return true;
  }
  int n;
  char rest[32];
  return std::sscanf(line.c_str(), "file_info.txt line %d %31[^\r]", &n, rest) == 2 &&
         (std::string(rest) == "has no value." || std::string(rest) == "is missing.");
}

bool usable_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name != "file_info.txt" &&
         name != "output.bin" && name.size() <= 255;
}

// What "output.bin" holds before the run: a marker, or (IMGREBUILD_FUZZ_STALE_OUTPUT) the image
// of an earlier run of the size the job's header gives, where it gives one in range.
std::string stale_output(const std::string& job, const std::uint8_t* bytes, std::size_t size) {
#ifdef IMGREBUILD_FUZZ_STALE_OUTPUT
  const std::vector<std::string> lines = reference::lines(job);
  const std::optional<std::int32_t> imagesize =
      lines.size() > 1 ? reference::header_value(lines[1]) : std::nullopt;
  if (imagesize && *imagesize >= -1024 && *imagesize <= 23998976) {
    std::string stale(static_cast<std::size_t>(*imagesize) + 1024, '\0');
    for (std::size_t k = 0; k < stale.size(); ++k) {
      // Never all 0xFF: an earlier image, not this run's first write.
      stale[k] = static_cast<char>(size > 0 ? bytes[k % size] ^ (k & 0x7F) : k & 0x7F);
    }
    return stale;
  }
#else
  (void)job;
  (void)bytes;
  (void)size;
#endif
  return kMarker;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::vector<std::string> parts = reference::split_input(bytes, size);
  const std::string& job = parts[0];
  const std::string before = stale_output(job, bytes, size);

  const fs::path& dir = reference::scratch_dir("run");
  fs::remove_all(dir);
  fs::create_directories(dir);
  reference::write_file(dir / "file_info.txt", job);
  reference::write_file(dir / "output.bin", before);
  std::map<std::string, std::string> dumps;
  const std::vector<std::string> job_lines = reference::lines(job);
  for (std::size_t k = 1; k < parts.size() && k <= kMaxDumps; ++k) {
    if (k + 3 >= job_lines.size() || !usable_name(job_lines[k + 3])) continue;
    dumps[job_lines[k + 3]] = parts[k];
    reference::write_file(dir / job_lines[k + 3], parts[k]);
  }

  std::ostringstream out;
  std::istringstream in;
  const int status = imgrebuild::run(out, in, dir);
  const std::string transcript = out.str();
  std::ifstream file(dir / "output.bin", std::ios::binary);
  FUZZ_CHECK(file.good());
  const std::string output{std::istreambuf_iterator<char>(file), {}};

  FUZZ_CHECK(transcript.rfind("Program start ver.3\r\n", 0) == 0);
  FUZZ_CHECK(ends_with(transcript, "\r\n"));
  if (status == 0) {
    FUZZ_CHECK(ends_with(transcript, kFinished));
  } else {
    FUZZ_CHECK(status == -1);
    FUZZ_CHECK(is_failure_line(last_line(transcript)));
  }

  const Expected m = model(job, dumps);
  FUZZ_CHECK(transcript == m.transcript);
  FUZZ_CHECK(status == m.status);
  switch (m.output) {
    case Output::kUntouched:
      FUZZ_CHECK(output == before);
      break;
    case Output::kAllFF:
      FUZZ_CHECK(output == std::string(static_cast<std::size_t>(m.outsize), '\xFF'));
      break;
    case Output::kImage:
      FUZZ_CHECK(output.size() == static_cast<std::size_t>(m.outsize));
      FUZZ_CHECK(output.compare(0, output.size(), reinterpret_cast<const char*>(m.image.data()),
                                m.image.size()) == 0);
      break;
  }
  return 0;
}
