#include "cover/files/metrics.h"

#include <algorithm>
#include <cstring>

#include "base/version.h"
#include "cover/survey/forecast.h"

namespace imgrebuild::cover {
namespace {}  // namespace

int utf8_sequence(const unsigned char* s, std::size_t n) {
  const unsigned c = s[0];
  if (c < 0x80) return 1;
  int length = 0;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (n < static_cast<std::size_t>(length) || s[1] < low || s[1] > high) return 0;
  for (int k = 2; k < length; ++k) {
    if (s[k] < 0x80 || s[k] > 0xBF) return 0;
  }
  return length;
}

namespace {

constexpr std::size_t kLabelBytes = 4096 * 2 + 16;

// `text` as a label's value in `label` (kLabelBytes): '\\', '"' and line feeds escaped as the
// format wants them, a byte that is not part of valid UTF-8 as '?'.
void escape_label(const char* text, char* label) {
  std::size_t used = 0;
  const auto* dir = reinterpret_cast<const unsigned char*>(*text != '\0' ? text : ".");
  const std::size_t dir_bytes = std::strlen(reinterpret_cast<const char*>(dir));
  for (std::size_t i = 0; i < dir_bytes && used + 4 < kLabelBytes;) {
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
               n > 0 && used + static_cast<std::size_t>(n) < kLabelBytes) {
      std::memcpy(label + used, dir + i, static_cast<std::size_t>(n));
      used += static_cast<std::size_t>(n);
      i += static_cast<std::size_t>(n);
    } else {
      label[used++] = '?';
      ++i;
    }
  }
  label[used] = '\0';
}

bool put_head(std::FILE* file, const char* name, const char* type, const char* help) {
  return std::fprintf(file, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type) > 0;
}

// The figures of the stations, one series per station.
bool put_stations(std::FILE* file, const Totals& t, const char* const* dirs, const char* label) {
  const struct {
    const char* name;
    const char* help;
    std::int64_t StationCounts::*value;
  } series[] = {
      {"imgcover_station_dump_files", "Dump files of the station's job.", &StationCounts::dumps},
      {"imgcover_station_copies", "Packet lines the station placed (its copies).",
       &StationCounts::copies},
      {"imgcover_station_received_packets", "Packets the station holds a copy of.",
       &StationCounts::received},
      {"imgcover_station_only_packets", "Packets no other station holds a copy of.",
       &StationCounts::only},
      {"imgcover_station_disagreeing_copies",
       "Copies of the station unlike their packet's majority, or of a packet with none.",
       &StationCounts::disagree},
  };
  char station[kLabelBytes];
  bool ok = true;
  for (const auto& m : series) {
    ok = ok && put_head(file, m.name, "gauge", m.help);
    for (std::int32_t k = 0; ok && k < t.station_count; ++k) {
      escape_label(dirs != nullptr ? dirs[k] : "", station);
      ok = std::fprintf(file, "%s{job_dir=\"%s\",station=\"%s\"} %lld\n", m.name, label, station,
                        static_cast<long long>(t.stations[k].*m.value)) > 0;
    }
  }
  return ok &&
         put_head(file, "imgcover_settled_packets", "gauge",
                  "Packets whose copies differ, settled by a strict majority of them.") &&
         std::fprintf(file, "imgcover_settled_packets{job_dir=\"%s\"} %lld\n", label,
                      static_cast<long long>(t.settled)) > 0;
}

// The newest dump file's time and each station's last delivery, where known.
bool put_freshness(std::FILE* file, const View& view, const char* label) {
  bool ok = put_head(file, "imgcover_newest_dump_timestamp_seconds", "gauge",
                     "The latest time of last write of the dump files the last survey read, in "
                     "seconds since 1970-01-01 UTC (--watch; 0 otherwise).") &&
            std::fprintf(file, "imgcover_newest_dump_timestamp_seconds{job_dir=\"%s\"} %.3f\n",
                         label, view.times.newest_dump) > 0;
  const std::int32_t stations = std::max(view.totals.station_count, 1);
  ok = ok && put_head(file, "imgcover_station_last_delivery_timestamp_seconds", "gauge",
                      "When the station last delivered new copies (the job, with one station), "
                      "in seconds since 1970-01-01 UTC; 0 before it did.");
  char station[kLabelBytes];
  for (std::int32_t k = 0; ok && k < stations; ++k) {
    const bool named = view.totals.station_count > 0 && view.station_dirs != nullptr;
    escape_label(named ? view.station_dirs[k] : "", station);
    ok = std::fprintf(file,
                      "imgcover_station_last_delivery_timestamp_seconds{job_dir=\"%s\",station="
                      "\"%s\"} %.3f\n",
                      label, named ? station : label, view.history.delivered[k].time) > 0;
  }
  return ok;
}

// The figures of the image, the stretches and the verdict: one gauge each.
bool put_gauges(std::FILE* file, const View& view, const Totals& t, std::int64_t image_bytes,
                const char* label) {
  const ByteCounts& b = t.bytes;
  const struct {
    const char* name;
    const char* help;
    long long value;
  } gauges[] = {
      {"imgcover_image_bytes", "Bytes of the image (imagesize).", image_bytes},
      {"imgcover_received_bytes",
       "Image bytes received and not in conflict (all copies alike, or settled by them).",
       b[ByteState::kReceived]},
      {"imgcover_lacked_bytes", "Image bytes that an entry covers and no packet placed.",
       b[ByteState::kLacked]},
      {"imgcover_not_covered_bytes", "Image bytes that no entry of the job covers.",
       b[ByteState::kUncovered]},
      {"imgcover_conflict_bytes",
       "Image bytes whose copies differ and no strict majority of them settles.",
       b[ByteState::kConflict]},
      {"imgcover_settled_bytes", "Image bytes whose copies differ, settled by a strict majority.",
       b.settled},
      {"imgcover_image_pages", "Pages of 256 bytes of the image.", (image_bytes + 255) / 256},
      {"imgcover_received_pages", "Image pages all of whose bytes are received.",
       b.page(ByteState::kReceived)},
      {"imgcover_lacked_pages", "Image pages with a lacked byte and none in conflict.",
       b.page(ByteState::kLacked)},
      {"imgcover_not_covered_pages", "Image pages with a byte no entry covers, the rest received.",
       b.page(ByteState::kUncovered)},
      {"imgcover_conflict_pages", "Image pages with a byte in conflict.",
       b.page(ByteState::kConflict)},
      {"imgcover_stretches", "Stretches of the job (the entries of one range each).", t.stretches},
      {"imgcover_lacked_packets",
       "Packets with an image byte lacked, summed over the stretches (a byte in several "
       "stretches counts in each).",
       t.lacked},
      {"imgcover_problems", "Problems found in the job (unreadable files, refused entries).",
       t.problems},
      {"imgcover_pending_bytes",
       "Image bytes of last lines without their line feed, held back while their file may "
       "still grow (--watch): not received.",
       t.pending_bytes},
      // The verdict and the state of the survey itself are the last survey's.
      {"imgcover_finished",
       "1 when the last survey read the job whole, every image byte is received and none is in "
       "conflict.",
       view.totals.finished() ? 1 : 0},
      {"imgcover_survey_failed",
       "1 when the last survey could not read a job whole (its directory, file_info.txt, the "
       "header or an entry line): the figures are those of the last survey that did.",
       view.failed ? 1 : 0},
  };
  bool ok = true;
  for (const auto& g : gauges) {
    ok = ok && put_head(file, g.name, "gauge", g.help) &&
         std::fprintf(file, "%s{job_dir=\"%s\"} %lld\n", g.name, label, g.value) > 0;
  }
  return ok;
}

// The forecast, while packets are lacked and a first pass brought some.
bool put_forecast(std::FILE* file, const Totals& t, const char* label) {
  bool ok = true;
  const Forecast f = forecast(t.lacked, t.first_pass_sent, t.first_pass_received);
  if (t.lacked > 0 && f.passes_95 >= 0) {
    ok = ok &&
         put_head(file, "imgcover_forecast_passes", "gauge",
                  "More passes that bring every lacked packet with the confidence of its label, "
                  "at the rate of the first passes.") &&
         std::fprintf(file,
                      "imgcover_forecast_passes{job_dir=\"%s\",confidence=\"0.95\"} %lld\n"
                      "imgcover_forecast_passes{job_dir=\"%s\",confidence=\"0.99\"} %lld\n",
                      label, static_cast<long long>(f.passes_95), label,
                      static_cast<long long>(f.passes_99)) > 0;
  }
  return ok;
}

// The survey itself: how long it took, when it and the last good one came, how fresh the figures
// are, and the surveys so far.
bool put_survey(std::FILE* file, const View& view, const char* label) {
  bool ok = true;
  ok = ok &&
       put_head(file, "imgcover_survey_duration_seconds", "gauge",
                "How long the last survey took.") &&
       std::fprintf(file, "imgcover_survey_duration_seconds{job_dir=\"%s\"} %.6f\n", label,
                    view.times.duration) > 0 &&
       put_head(file, "imgcover_last_survey_timestamp_seconds", "gauge",
                "When the last survey ended, in seconds since 1970-01-01 UTC.") &&
       std::fprintf(file, "imgcover_last_survey_timestamp_seconds{job_dir=\"%s\"} %.3f\n", label,
                    view.times.surveyed) > 0 &&
       put_head(file, "imgcover_last_good_survey_timestamp_seconds", "gauge",
                "When the last survey that read the job whole ended (the figures' survey), in "
                "seconds since 1970-01-01 UTC; 0 before the first.") &&
       std::fprintf(file, "imgcover_last_good_survey_timestamp_seconds{job_dir=\"%s\"} %.3f\n",
                    label, view.history.good.any ? view.history.good.time : 0.0) > 0 &&
       put_freshness(file, view, label) &&
       put_head(file, "imgcover_surveys_total", "counter", "Surveys since imgcover started.") &&
       std::fprintf(file, "imgcover_surveys_total{job_dir=\"%s\"} %lld\n", label,
                    static_cast<long long>(view.history.surveys_ended)) > 0 &&
       put_head(file, "imgcover_failed_surveys_total", "counter",
                "Surveys since imgcover started that could not read a job whole.") &&
       std::fprintf(file, "imgcover_failed_surveys_total{job_dir=\"%s\"} %lld\n", label,
                    static_cast<long long>(view.history.failed_surveys)) > 0;
  return ok;
}

}  // namespace

bool write_metrics(std::FILE* file, const View& view, const char* job_dir) {
  char label[kLabelBytes];
  escape_label(job_dir, label);
  // A survey that did not read its jobs whole shows the figures of the last one that did.
  const bool kept = view.failed && view.history.good.any;
  const Totals& t = kept ? view.history.good.totals : view.totals;
  const std::int64_t image_bytes =
      kept ? std::max<std::int64_t>(view.history.good.header.imagesize, 0) : view.image_bytes();
  bool ok = put_head(file, "imgcover_build_info", "gauge",
                     "The version of imgcover that writes these metrics, as its label.") &&
            std::fprintf(file, "imgcover_build_info{version=\"%s\"} 1\n", kVersion) > 0;
  if (t.check != CheckResult::kNone) {
    ok = ok &&
         put_head(file, "imgcover_checksum_passed", "gauge",
                  "1 when the image matches the checksum of --expect.") &&
         std::fprintf(file, "imgcover_checksum_passed{job_dir=\"%s\"} %d\n", label,
                      t.check == CheckResult::kPassed ? 1 : 0) > 0;
  }
  ok = ok && put_gauges(file, view, t, image_bytes, label);
  if (t.station_count > 0) ok = ok && put_stations(file, t, view.station_dirs, label);
  return ok && put_forecast(file, t, label) && put_survey(file, view, label);
}

}  // namespace imgrebuild::cover
