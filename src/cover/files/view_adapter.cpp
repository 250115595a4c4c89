#include "cover/files/view_adapter.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/image.h"
#include "cover/report/message.h"
#include "entry/entry.h"

namespace imgrebuild::cover {
namespace {

// As many stretches and cells as the coverage map holds, and one uncovered run before, between
// and after the stretches.
constexpr std::int32_t kStretchBlocks = kViewStretches;
constexpr std::int32_t kBlocks = 2 * kStretchBlocks + 1;
constexpr std::int64_t kStretchCells = std::int64_t{1} << 19;
constexpr std::int64_t kViewCells =
    kStretchCells + (kImageBytes + kPayloadBytes - 1) / kPayloadBytes;
constexpr std::size_t kTextBytes = std::size_t{1} << 18;
// Ranges per request line in the view: as a bare --requests gives them.
constexpr std::int32_t kViewRequestRanges = 32;

RequestOptions view_request_options() {
  RequestOptions options;
  options.per_line = kViewRequestRanges;
  return options;
}

}  // namespace

void ViewText::append(const char* text, std::size_t n) {
  const std::size_t fits = std::min(n, room - used);
  std::memcpy(bytes.get() + used, text, fits);
  used += fits;
  cut = cut || fits < n;
  lines += static_cast<std::int32_t>(std::count(text, text + fits, '\n'));
}

View::View()
    : blocks(new ViewBlock[kBlocks]),
      block_room(kBlocks),
      cells(new ViewCell[kViewCells]),
      cell_room(kViewCells) {
  for (ViewText* text : {&requests, &notes}) {
    text->bytes.reset(new char[kTextBytes]);
    text->room = kTextBytes;
  }
}

void View::clear() {
  header = {};
  started = false;
  time = 0;
  totals = {};
  status = 0;
  failed = false;
  block_count = 0;
  blocks_left_out = 0;
  cell_count = 0;
  requests.clear();
  notes.clear();
}

std::streamsize ViewBuilder::TextBuf::xsputn(const char* s, std::streamsize n) {
  text_.append(s, static_cast<std::size_t>(n));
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
  ++view_.number;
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

void ViewBuilder::stretch(const StretchVerdict& st) {
  requests_->stretch(st);
  View& v = view_;
  const std::int64_t n = st.derived.mcomsize;
  if (v.block_count >= kStretchBlocks || v.cell_count + n > kStretchCells) {
    ++v.blocks_left_out;
    return;
  }
  v.blocks[v.block_count] = {
      true,        st.range,    st.derived.base,   st.derived.limit,     n,
      st.judged,   st.received, st.lacked.packets, st.conflicts.packets, st.entries.count,
      v.cell_count};
  for (std::int64_t k = 0; k < n; ++k) {
    v.cells[v.cell_count + k] = static_cast<ViewCell>(static_cast<int>(st.cells[k]));
  }
  v.cell_count += n;
  ++v.block_count;
}

void ViewBuilder::finished(const Findings& f) {
  requests_->finished(f);
  View& v = view_;
  v.totals = f.totals;
  v.station_dirs = f.station_dirs;
  v.failed = f.failure != nullptr;
  if (v.failed) v.failure = *f.failure;
  // The runs of image bytes that no entry covers, as the coverage map shows them.
  const std::int64_t imagesize = f.imagesize();
  for (std::int64_t p = 0; p < imagesize;) {
    const std::int64_t end = f.account.end_of_run(p, imagesize);
    if (f.account.state(p) == ByteState::kUncovered) {
      const std::int64_t cells = (end - p + kPayloadBytes - 1) / kPayloadBytes;
      if (v.block_count < v.block_room && v.cell_count + cells <= v.cell_room) {
        v.blocks[v.block_count++] = {false, {}, p, end, cells, 0, 0, 0, 0, 0, v.cell_count};
        std::fill_n(v.cells.get() + v.cell_count, cells, ViewCell::kUncovered);
        v.cell_count += cells;
      } else {
        ++v.blocks_left_out;
      }
    }
    p = end;
  }
  // In the order of their base; equal bases as they came, which their first cells tell.
  std::sort(v.blocks.get(), v.blocks.get() + v.block_count,
            [](const ViewBlock& a, const ViewBlock& b) {
              return a.base != b.base ? a.base < b.base : a.first_cell < b.first_cell;
            });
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
  view_.time = time;
  view_.duration =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  ++view_.surveys_ended;
  if (view_.failed) {
    ++view_.failed_surveys;
  } else {
    view_.good = View::Good{true, view_.header, view_.totals, time};
    const Totals& t = view_.totals;
    for (std::int32_t k = 0; k < std::max(t.station_count, 1); ++k) {
      const std::int64_t count =
          t.station_count > 0 ? t.stations[k].copies : t.bytes[ByteState::kReceived];
      if (count > view_.delivered_count[k]) view_.delivered[k] = time;
      view_.delivered_count[k] = count;
    }
  }
}

}  // namespace imgrebuild::cover
