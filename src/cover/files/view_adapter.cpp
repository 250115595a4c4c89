/*
 * Turns the callbacks of one survey into a View that writers can read afterwards. start() empties
 * the view, the callbacks store the totals and print request lines and messages through streams
 * that end in two fixed buffers, and complete() flushes those streams, so the texts are to be read
 * only after it. Text beyond a buffer's room is dropped and marked as cut while the survey goes
 * on. The history outlives start(), which lets complete() compare a survey with the last good one.
 */
#include "cover/files/view_adapter.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "cover/report/message.h"

namespace imgrebuild::cover {
namespace {

constexpr std::size_t kTextBytes = std::size_t{1} << 18;

RequestOptions view_request_options() {
  RequestOptions options;
  options.per_line = kRangesPerLine;
  return options;
}

}  // namespace

void ViewText::append(const char* text, std::size_t n) {
  // `used` stays within `room`, so the subtraction cannot wrap: with 10 bytes left, 15 given store
  // 10 and set `cut`.
  const std::size_t fits = std::min(n, room - used);
  std::memcpy(bytes.get() + used, text, fits);
  used += fits;
  cut = cut || fits < n;
  lines += static_cast<std::int32_t>(std::count(text, text + fits, '\n'));
}

View::View() {
  for (ViewText* text : {&requests, &notes}) {
    text->bytes.reset(new char[kTextBytes]);
    text->room = kTextBytes;
  }
}

// `history` and `map` stay, as does `failure`, which counts only while `failed` is true.
void View::clear() {
  header = {};
  started = false;
  times.surveyed = 0;
  totals = {};
  status = 0;
  failed = false;
  requests.clear();
  notes.clear();
}

std::streamsize ViewBuilder::TextBuf::xsputn(const char* s, std::streamsize n) {
  text_.append(s, static_cast<std::size_t>(n));
  // Claims all `n` even when some were cut: a smaller count would set the stream's badbit and stop
  // its later output.
  return n;
}

ViewBuilder::TextBuf::int_type ViewBuilder::TextBuf::overflow(int_type c) {
  if (c != traits_type::eof()) {
    const char ch = traits_type::to_char_type(c);
    text_.append(&ch, 1);
  }
  return traits_type::not_eof(c);
}

ViewBuilder::ViewBuilder(View& view)
    : view_(view),
      request_buf_(view.requests),
      note_buf_(view.notes),
      request_stream_(&request_buf_),
      note_stream_(&note_buf_),
      request_out_(new TextOut(request_stream_)),
      note_out_(new TextOut(note_stream_)),
      requests_(new Requests(*request_out_, view_request_options())) {}

void ViewBuilder::start() {
  view_.clear();
  ++view_.history.number;
  started_ = std::chrono::steady_clock::now();
}

void ViewBuilder::job(const Header& header) {
  view_.started = true;
  view_.header = header;
  requests_->job(header);
}

void ViewBuilder::problem(const Problem& problem) {
  put_problem(*note_out_, problem);
  note_out_->put('\n');
}

void ViewBuilder::note(const Note& note) {
  note_out_->put("note: ");
  put_note(*note_out_, note);
  note_out_->put('\n');
}

void ViewBuilder::stretch(const StretchVerdict& st) { requests_->stretch(st); }

void ViewBuilder::finished(const Findings& f) {
  requests_->finished(f);
  View& v = view_;
  v.totals = f.totals;
  v.station_dirs = f.station_dirs;
  v.failed = f.failure != nullptr;
  if (v.failed) v.failure = *f.failure;
}

void ViewBuilder::header_failed(const Totals& totals, const Problem& failure) {
  view_.totals = totals;
  view_.failed = true;
  view_.failure = failure;
}

void ViewBuilder::complete(int status, double time) {
  request_out_->flush();
  note_out_->flush();
  view_.status = status;
  view_.times.surveyed = time;
  view_.times.duration =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  ++view_.history.surveys_ended;
  if (view_.failed) {
    ++view_.history.failed_surveys;
  } else {
    view_.history.good = ViewHistory::Good{true, view_.header, view_.totals, time};
    const Totals& t = view_.totals;
    // Without stations, slot 0 stands for the whole job and counts received bytes.
    for (std::int32_t k = 0; k < std::max(t.stations.count, 1); ++k) {
      const std::int64_t count =
          t.stations.count > 0 ? t.stations.parts[k].copies : t.bytes[ByteState::kReceived];
      // Compared before the count is replaced, even by a lower one: counts of 7, 4 and 5 in turn
      // set the time at 7 and at 5.
      if (count > view_.history.delivered[k].count) view_.history.delivered[k].time = time;
      view_.history.delivered[k].count = count;
    }
  }
}

}  // namespace imgrebuild::cover
