/*
 * Writes the totals of one survey as Prometheus gauges, all with the same job_dir label. The
 * label's value is escaped once, with utf8_sequence choosing which bytes may pass, and then goes
 * into each sample. Most gauges come from a table; the checksum and forecast gauges are written
 * only when there is something to report. The first failed write stops the later ones and makes
 * the result false.
 */
#include "cover/metrics.h"

#include <cstring>

#include "cover/forecast.h"

namespace imgrebuild::cover {
namespace {

// Both texts go into the output as they stand, so a help text must hold no line feed or backslash.
struct Metric {
  const char* name;
  const char* help;
};

}  // namespace

// Classifies the first byte, which gives the length and the range allowed for the second byte,
// then checks the rest. It reads s[0] without looking at `n`, so `n` must be at least 1.
int utf8_sequence(const unsigned char* s, std::size_t n) {
  const unsigned c = s[0];
  if (c < 0x80) return 1;
  int length = 0;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  // C0 and C1 are left out because they could only start an overlong form of an ASCII character.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    // A lower second byte would be an overlong form: E0 80 80 would spell U+0000 in three bytes.
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point; a higher second byte would go past it.
    if (c == 0xF4) high = 0x8F;
  } else {
    // A continuation byte without a start, C0, C1, or F5 and above.
    return 0;
  }
  // The length is tested first, so that s[1] and the bytes after it are read only when they are
  // within `n`.
  if (n < static_cast<std::size_t>(length) || s[1] < low || s[1] > high) return 0;
  for (int k = 2; k < length; ++k) {
    if (s[k] < 0x80 || s[k] > 0xBF) return 0;
  }
  return length;
}

bool write_metrics(std::FILE* file, const View& view, const char* job_dir) {
  // The label's value: '\\', '"' and line feeds escaped as the format wants them.
  char label[4096 * 2 + 16];
  std::size_t used = 0;
  const auto* dir = reinterpret_cast<const unsigned char*>(*job_dir != '\0' ? job_dir : ".");
  const std::size_t dir_bytes = std::strlen(reinterpret_cast<const char*>(dir));
  // Each round adds at most four bytes, so the condition leaves room for them and for the
  // terminator. A directory name too long for the buffer is cut between characters, never inside
  // an escape or a UTF-8 sequence.
  for (std::size_t i = 0; i < dir_bytes && used + 4 < sizeof label;) {
    const unsigned char c = dir[i];
    if (c == '\\' || c == '"') {
      label[used++] = '\\';
      label[used++] = static_cast<char>(c);
      ++i;
    } else if (c == '\n') {
      label[used++] = '\\';
      label[used++] = 'n';
      ++i;
    } else if (const int n = utf8_sequence(dir + i, dir_bytes - i);
               n > 0 && used + static_cast<std::size_t>(n) < sizeof label) {
      std::memcpy(label + used, dir + i, static_cast<std::size_t>(n));
      used += static_cast<std::size_t>(n);
      i += static_cast<std::size_t>(n);
    } else {
      // Only the one bad byte is replaced and reading resumes at the next, so that valid text
      // after it survives: 'a', FF, 'b' becomes "a?b".
      label[used++] = '?';
      ++i;
    }
  }
  label[used] = '\0';

  const Totals& t = view.totals;
  const ByteCounts& b = t.bytes;
  // The gauges written on every call, in this order. Page counts round up, so that a partly filled
  // last page counts: 300 bytes are 2 pages.
  const struct {
    Metric metric;
    long long value;
  } gauges[] = {
      {{"imgcover_image_bytes", "Bytes of the image (imagesize)."}, view.image_bytes()},
      {{"imgcover_received_bytes",
        "Image bytes received and not in conflict (all copies alike, or settled by them)."},
       b[ByteState::kReceived]},
      {{"imgcover_lacked_bytes", "Image bytes that an entry covers and no packet placed."},
       b[ByteState::kLacked]},
      {{"imgcover_not_covered_bytes", "Image bytes that no entry of the job covers."},
       b[ByteState::kUncovered]},
      {{"imgcover_conflict_bytes",
        "Image bytes whose copies differ and no strict majority of them settles."},
       b[ByteState::kConflict]},
      {{"imgcover_settled_bytes", "Image bytes whose copies differ, settled by a strict majority."},
       b.settled},
      {{"imgcover_image_pages", "Pages of 256 bytes of the image."},
       (view.image_bytes() + 255) / 256},
      {{"imgcover_received_pages", "Image pages all of whose bytes are received."},
       b.page(ByteState::kReceived)},
      {{"imgcover_lacked_pages", "Image pages with a lacked byte and none in conflict."},
       b.page(ByteState::kLacked)},
      {{"imgcover_not_covered_pages",
        "Image pages with a byte no entry covers, the rest received."},
       b.page(ByteState::kUncovered)},
      {{"imgcover_conflict_pages", "Image pages with a byte in conflict."},
       b.page(ByteState::kConflict)},
      {{"imgcover_stretches", "Stretches of the job (the entries of one range each)."},
       t.stretches},
      {{"imgcover_packets_lacked",
        "Packets with an image byte lacked, summed over the stretches (a byte in several "
        "stretches counts in each)."},
       t.lacked},
      {{"imgcover_problems", "Problems found in the job (unreadable files, refused entries)."},
       t.problems},
      {{"imgcover_finished", "1 when every image byte is received and none is in conflict."},
       t.finished() ? 1 : 0},
      {{"imgcover_pending_bytes",
        "Image bytes of last lines without their line feed, held back while their file may "
        "still grow (--watch): not received."},
       t.pending_bytes},
      {{"imgcover_survey_failed",
        "1 when the survey could not read a job whole (its directory, file_info.txt, the "
        "header or an entry line): no verdict."},
       view.failed ? 1 : 0},
  };
  bool ok = true;
  // Without a check the gauge is absent rather than 0, since 0 means that the image failed it.
  if (t.check != CheckResult::kNone) {
    ok = std::fprintf(file,
                      "# HELP imgcover_checksum_passed 1 when the image matches the checksum of "
                      "--expect.\n# TYPE imgcover_checksum_passed gauge\n"
                      "imgcover_checksum_passed{job_dir=\"%s\"} %d\n",
                      label, t.check == CheckResult::kPassed ? 1 : 0) > 0;
  }
  for (const auto& g : gauges) {
    ok = ok && std::fprintf(file, "# HELP %s %s\n# TYPE %s gauge\n%s{job_dir=\"%s\"} %lld\n",
                            g.metric.name, g.metric.help, g.metric.name, g.metric.name, label,
                            g.value) > 0;
  }
  // The forecast, while packets are lacked and a first pass brought some.
  const Forecast f = forecast(t.lacked, t.first_pass_sent, t.first_pass_received);
  const struct {
    const char* name;
    const char* confidence;
    std::int64_t passes;
  } forecasts[] = {{"imgcover_forecast_passes_95", "95", f.passes_95},
                   {"imgcover_forecast_passes_99", "99", f.passes_99}};
  for (const auto& g : forecasts) {
    // Leaves the gauge out when no packet is lacked or the forecast gives a negative number of
    // passes, so that no such number is published as a figure.
    if (t.lacked == 0 || g.passes < 0) continue;
    ok = ok && std::fprintf(file,
                            "# HELP %s More passes that bring every lacked packet with %s per cent "
                            "confidence, at the rate of the first passes.\n# TYPE %s gauge\n"
                            "%s{job_dir=\"%s\"} %lld\n",
                            g.name, g.confidence, g.name, g.name, label,
                            static_cast<long long>(g.passes)) > 0;
  }
  ok = ok && std::fprintf(file,
                          "# HELP imgcover_last_survey_timestamp_seconds When the last survey "
                          "ended, in seconds since 1970-01-01 UTC.\n"
                          "# TYPE imgcover_last_survey_timestamp_seconds gauge\n"
                          "imgcover_last_survey_timestamp_seconds{job_dir=\"%s\"} %.3f\n",
                          label, view.time) > 0;
  // True says only that the fprintf calls succeeded; bytes still in the stream's buffer can fail
  // later, when it is flushed or closed.
  return ok;
}

}  // namespace imgrebuild::cover
