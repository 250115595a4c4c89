/*
 * Writes a survey's figures in the Prometheus text format, a HELP and TYPE head for each metric
 * name and then its samples. write_metrics() first chooses the totals, those of the last good
 * survey when the latest one failed, and hands them to the functions that write the groups of
 * figures; what concerns the latest survey itself is read from the view. Samples labelled job_dir
 * are written in pieces: begin_sample() leaves the braces open, and the caller adds more labels,
 * the closing brace and the value. All text goes through one TextOut, whose flush gives the
 * result.
 */
#include "cover/files/metrics.h"

#include <algorithm>
#include <cstring>

#include "base/version.h"
#include "cover/survey/forecast.h"
#include "cover/text/escape.h"
#include "entry/entry.h"

namespace imgrebuild::cover {
namespace {

void put_head(TextOut& out, const char* name, const char* type, const char* help) {
  // The format wants this pair once per name, ahead of its samples, so callers with several
  // samples of a name write it outside their loop. The help goes out unescaped: it must hold no
  // line feed and no backslash.
  out.say("# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

// A job directory or a station's as a label's value: "." for the current directory.
void put_dir_label(TextOut& out, const char* dir) {
  put_metrics_label(out, *dir != '\0' ? dir : ".");
}

// Begins a sample of series `name` of the job `job_dir`: `name{job_dir="DIR"`. The caller ends
// its labels and adds the value.
void begin_sample(TextOut& out, const char* name, const char* job_dir) {
  // The label set stays open for begin_station_sample() and put_forecast() to add to. For a series
  // x in the current directory the pieces join as x{job_dir="." and then, from the caller, "} 5".
  out.say("%s{job_dir=\"", name);
  put_dir_label(out, job_dir);
  out.put('"');
}

// The same with the label station (`station` as given).
void begin_station_sample(TextOut& out, const char* name, const char* job_dir,
                          const char* station) {
  begin_sample(out, name, job_dir);
  out.put(",station=\"");
  put_dir_label(out, station);
  out.put('"');
}

// The figures of the stations, one series per station.
void put_stations(TextOut& out, const Totals& t, const char* const* dirs, const char* job_dir) {
  const struct {
    const char* name;
    const char* help;
    // A pointer to member lets one loop read a different count for each row, so another
    // std::int64_t figure of StationCounts needs only a row in this table.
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
  // Metrics are the outer loop and stations the inner one, because the samples of one name must
  // stand together under their head. Three stations give 5 heads and 15 samples.
  for (const auto& m : series) {
    put_head(out, m.name, "gauge", m.help);
    for (std::int32_t k = 0; k < t.stations.count; ++k) {
      // The directory and the counts are matched by index alone: dirs[k] must belong to the
      // station counted in parts[k].
      begin_station_sample(out, m.name, job_dir, dirs != nullptr ? dirs[k] : "");
      out.say("} %lld\n", static_cast<long long>(t.stations.parts[k].*m.value));
    }
  }
  put_head(out, "imgcover_settled_packets", "gauge",
           "Packets whose copies differ, settled by a strict majority of them.");
  // One sample for the whole job, without a station label, though it is written only when there
  // are stations.
  begin_sample(out, "imgcover_settled_packets", job_dir);
  out.say("} %lld\n", static_cast<long long>(t.packets.settled));
}

// The newest dump file's time and each station's last delivery, where known.
void put_freshness(TextOut& out, const View& view, const char* job_dir) {
  put_head(out, "imgcover_newest_dump_timestamp_seconds", "gauge",
           "The latest time of last write of the dump files the last survey read, in "
           "seconds since 1970-01-01 UTC (--watch; 0 otherwise).");
  begin_sample(out, "imgcover_newest_dump_timestamp_seconds", job_dir);
  out.say("} %.3f\n", view.times.newest_dump);
  // Without stations the job counts as one, so history.delivered[0] is read even when the count is
  // 0, and the job's directory serves as both labels. The count is the latest survey's, while
  // put_stations() may be given a kept one's.
  const std::int32_t stations = std::max(view.totals.stations.count, 1);
  put_head(out, "imgcover_station_last_delivery_timestamp_seconds", "gauge",
           "When the station last delivered new copies (the job, with one station), "
           "in seconds since 1970-01-01 UTC; 0 before it did.");
  for (std::int32_t k = 0; k < stations; ++k) {
    const bool named = view.totals.stations.count > 0 && view.station_dirs != nullptr;
    begin_station_sample(out, "imgcover_station_last_delivery_timestamp_seconds", job_dir,
                         named ? view.station_dirs[k] : job_dir);
    out.say("} %.3f\n", view.history.delivered[k].time);
  }
}

static_assert(kPageBytes == 256, "imgcover_image_pages's help states the page's size");

// The figures of the image, the stretches and the survey, from `t` (of an image of
// `image_bytes` bytes): one series each.
void put_figures(TextOut& out, const View& view, const Totals& t, std::int64_t image_bytes,
                 const char* job_dir) {
  const ByteCounts& b = t.bytes;
  // By their help texts the four page figures put each page under one state, conflict before
  // lacked before not covered before received. A page with 200 bytes received, 50 not covered and
  // 6 lacked counts as lacked alone.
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
      {"imgcover_image_pages", "Pages of 256 bytes of the image.", pages_for(image_bytes)},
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
       t.packets.lacked},
      {"imgcover_problems", "Problems found in the job (unreadable files, refused entries).",
       t.problems},
      {"imgcover_pending_bytes",
       "Image bytes of last lines without their line feed, held back while their file may "
       "still grow (--watch): not received.",
       t.pending.bytes},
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
  // Every row has its own name, so head and sample alternate here; a name entered twice in the
  // table would repeat its head and its series.
  for (const auto& g : gauges) {
    put_head(out, g.name, "gauge", g.help);
    begin_sample(out, g.name, job_dir);
    out.say("} %lld\n", g.value);
  }
}

// The forecast, while packets are lacked and a first pass brought some.
void put_forecast(TextOut& out, const Totals& t, const char* job_dir) {
  const Forecast f = forecast(t.packets.lacked, t.first_pass.sent, t.first_pass.received);
  // The metric is left out whole, head included, when nothing is lacked or the forecast has no
  // figure (a negative passes_95), so that no sample shows a negative number of passes.
  if (t.packets.lacked <= 0 || f.passes_95 < 0) return;
  put_head(out, "imgcover_forecast_passes", "gauge",
           "More passes that bring every lacked packet with the confidence of its label, "
           "at the rate of the first passes.");
  // Both samples share one name and one head; only the confidence label keeps them from being the
  // same series twice.
  begin_sample(out, "imgcover_forecast_passes", job_dir);
  out.say(",confidence=\"0.95\"} %lld\n", static_cast<long long>(f.passes_95));
  begin_sample(out, "imgcover_forecast_passes", job_dir);
  out.say(",confidence=\"0.99\"} %lld\n", static_cast<long long>(f.passes_99));
}

// The survey's own figures: how long it took, when, and how many surveys there were.
void put_surveys(TextOut& out, const View& view, const char* job_dir) {
  // `format` must begin with the brace that closes the labels, and its conversion must fit the
  // type of `value`, which `auto` passes on unchanged: hence the casts to long long wherever %lld
  // is used below.
  const auto put = [&](const char* name, const char* type, const char* help, const char* format,
                       auto value) {
    put_head(out, name, type, help);
    begin_sample(out, name, job_dir);
    out.say(format, value);
  };
  put("imgcover_survey_duration_seconds", "gauge", "How long the last survey took.", "} %.6f\n",
      view.times.duration);
  put("imgcover_last_survey_timestamp_seconds", "gauge",
      "When the last survey ended, in seconds since 1970-01-01 UTC.", "} %.3f\n",
      view.times.surveyed);
  put("imgcover_last_good_survey_timestamp_seconds", "gauge",
      "When the last survey that read the job whole ended (the figures' survey), in "
      "seconds since 1970-01-01 UTC; 0 before the first.",
      "} %.3f\n", view.history.good.any ? view.history.good.time : 0.0);
  put_freshness(out, view, job_dir);
  // The count begins again at 0 with each run, which the counter type allows for: Prometheus takes
  // a drop in a counter as a restart.
  put("imgcover_surveys_total", "counter", "Surveys since imgcover started.", "} %lld\n",
      static_cast<long long>(view.history.surveys_ended));
  put("imgcover_failed_surveys_total", "counter",
      "Surveys since imgcover started that could not read a job whole.", "} %lld\n",
      static_cast<long long>(view.history.failed_surveys));
}

}  // namespace

bool write_metrics(std::FILE* file, const View& view, const char* job_dir) {
  TextOut out(file);
  // A survey that did not read its jobs whole shows the figures of the last one that did.
  const bool kept = view.failed && view.history.good.any;
  // When survey 7 fails after survey 6 read everything, `t` is survey 6's totals, while
  // imgcover_survey_failed is 1 and imgcover_finished is judged on survey 7. With no good survey
  // yet, the failed survey's own totals are shown.
  const Totals& t = kept ? view.history.good.totals : view.totals;
  // The size must come from the same survey as the totals, or the byte counts would not belong to
  // it. A kept header with a negative imagesize gives 0.
  const std::int64_t image_bytes =
      kept ? std::max<std::int64_t>(view.history.good.header.imagesize, 0) : view.image_bytes();
  put_head(out, "imgcover_build_info", "gauge",
           "The version of imgcover that writes these metrics, as its label.");
  // The figure is a constant 1 and the information is in the label. The version is written
  // unescaped, so it must hold no quote, backslash or line feed.
  out.say("imgcover_build_info{version=\"%s\"} 1\n", kVersion);
  // Without a checksum result there is no series at all, since a 0 would read as a mismatch.
  if (t.check.result != CheckResult::kNone) {
    put_head(out, "imgcover_checksum_passed", "gauge",
             "1 when the image matches the checksum of --expect.");
    begin_sample(out, "imgcover_checksum_passed", job_dir);
    out.say("} %d\n", t.check.result == CheckResult::kPassed ? 1 : 0);
  }
  put_figures(out, view, t, image_bytes, job_dir);
  if (t.stations.count > 0) put_stations(out, t, view.station_dirs, job_dir);
  put_forecast(out, t, job_dir);
  put_surveys(out, view, job_dir);
  return out.flush();
}

}  // namespace imgrebuild::cover
