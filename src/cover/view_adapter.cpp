/*
 * Copies a survey's account into a View whose arrays have a fixed size; what does not fit is left
 * out. start() empties the view, then the callbacks fill in the header, the stretches, the texts
 * and the packet counts. complete() must come last: it flushes the texts, adds the uncovered parts
 * and byte counts, and sorts the blocks. It also relies on the conflict bytes that stretch() has
 * added up.
 */
#include "cover/view_adapter.h"

#include <algorithm>
#include <cstring>

#include "entry/entry.h"

namespace imgrebuild::cover {
namespace {

// As many as the coverage map holds, and one uncovered part before, between and after them.
constexpr std::int32_t kStretchBlocks = std::int32_t{1} << 16;
constexpr std::int32_t kBlocks = 2 * kStretchBlocks + 1;
constexpr std::int64_t kStretchCells = std::int64_t{1} << 19;
constexpr std::int64_t kCells = kStretchCells + 24'000'000 / 163 + 2;
constexpr std::size_t kTextBytes = std::size_t{1} << 18;

}  // namespace

// Stores what fits and drops the rest; `cut` then stays set through later calls. Only line feeds
// that were stored count as lines.
void ViewText::append(const char* text, std::size_t n) {
  const std::size_t fits = std::min(n, room - used);
  std::memcpy(bytes.get() + used, text, fits);
  used += fits;
  cut = cut || fits < n;
  for (std::size_t i = 0; i < fits; ++i) lines += text[i] == '\n' ? 1 : 0;
}

View::View()
    : blocks(new ViewBlock[kBlocks]),
      block_room(kBlocks),
      cells(new ViewCell[kCells]),
      cell_room(kCells) {
  for (ViewText* text : {&requests, &notes}) {
    text->bytes.reset(new char[kTextBytes]);
    text->room = kTextBytes;
  }
}

// Resets the counts but keeps the arrays, so that the next survey needs no new memory; their old
// contents lie beyond the counts.
void View::clear() {
  imagesize = numfile = SC_S = 0;
  started = false;
  time = 0;
  totals = ViewTotals{};
  block_count = 0;
  blocks_left_out = 0;
  cell_count = 0;
  requests.clear();
  notes.clear();
}

// Reports all n characters as taken even when some were dropped, so that a full text is cut short
// and does not put the stream into a failed state.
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

// The members are built in the order of their declaration, each on the one before: text, buffer,
// stream, writer. They go in reverse, so a writer's last flush still finds its stream.
ViewBuilder::ViewBuilder(View& view)
    : view_(view),
      request_buf_(view.requests),
      note_buf_(view.notes),
      request_stream_(&request_buf_),
      note_stream_(&note_buf_),
      request_out_(new TextOut(request_stream_)),
      note_out_(new TextOut(note_stream_)),
      requests_(new Requests(*request_out_, kViewRequestRanges)) {}

void ViewBuilder::start() { view_.clear(); }

void ViewBuilder::job(const Header& header) {
  view_.started = true;
  view_.imagesize = header.imagesize;
  view_.numfile = header.numfile;
  view_.SC_S = header.SC_S;
}

void ViewBuilder::problem(const Problem& problem) {
  put_problem(*note_out_, problem);
  note_out_->put('\n');
}

void ViewBuilder::stretch(const Stretch& st) {
  // Comes before the test for room, so that a stretch left out of the blocks still reaches the
  // request lines.
  requests_->stretch(st);
  View& v = view_;
  const std::int64_t n = st.range.mcomsize;
  // The limits lie below the size of the arrays and leave room for the uncovered parts that
  // complete() adds. A stretch goes in whole or not at all, and a smaller one after it may still
  // fit.
  if (v.block_count >= kStretchBlocks || v.cell_count + n > kStretchCells) {
    ++v.blocks_left_out;
    return;
  }
  ViewBlock& b = v.blocks[v.block_count];
  b = {true,          st.SSC,         st.SP, st.ESC,      st.EP,
       st.range.base, st.range.limit, n,     st.received, st.lacked_packets,
       st.dumps,      v.cell_count};
  for (std::int64_t k = 0; k < n; ++k) {
    v.cells[v.cell_count + k] = static_cast<ViewCell>(static_cast<int>(st.cells[k]));
  }
  // Bytes in conflict: the spans of its conflicting packets inside the image.
  for (std::int32_t r = 0; r < st.conflict_ranges; ++r) {
    for (std::int32_t pn = st.conflicts[r].first; pn <= st.conflicts[r].last; ++pn) {
      const std::int64_t first = st.range.base + std::int64_t{pn} * kPayloadBytes;
      // The last byte is the earliest of the packet's own end, the range's limit and the image's
      // end. A packet wholly past the image gets a last byte before its first and adds nothing.
      const std::int64_t last =
          std::min({first + kPayloadBytes - 1, st.range.limit, std::int64_t{v.imagesize} - 1});
      if (last >= first) v.totals.conflict_bytes += last - first + 1;
    }
  }
  v.cell_count += n;
  ++v.block_count;
}

// Sets only the packet and problem counts; the conflict bytes gathered so far must stay for
// complete().
void ViewBuilder::finished(const Totals& t, const Problem* /*loose*/, std::int32_t /*loose_kept*/) {
  ViewTotals& v = view_.totals;
  v.stretches = t.stretches;
  v.packets = t.packets;
  v.packets_received = t.received;
  v.packets_lacked = t.lacked;
  v.packets_conflict = t.conflicts;
  v.problems = t.problems;
  v.refused = t.refused;
}

void ViewBuilder::complete(const ImageCoverage* coverage, int status, double time) {
  View& v = view_;
  // Until this flush the text may still sit in the writers' buffers, and the view would lack it.
  request_out_->flush();
  note_out_->flush();
  ViewTotals& t = v.totals;
  // A job that never started, or a negative size, gives 0 and the loop below is skipped.
  t.image_bytes = v.started ? std::max(0, v.imagesize) : 0;
  for (std::int64_t p = 0; coverage != nullptr && p < t.image_bytes;) {
    // Goes from run to run, not byte by byte; each run has to end past p, or the loop would stand
    // still.
    const std::int64_t end = coverage->end_of_run(p, t.image_bytes);
    const PositionState state = coverage->state(p);
    if (state == PositionState::kPlaced) {
      t.received_bytes += end - p;
    } else if (state == PositionState::kLacked) {
      t.lacked_bytes += end - p;
    } else {
      t.uncovered_bytes += end - p;
      // Rounded up: one byte more than a full payload takes two cells.
      const std::int64_t cells = (end - p + kPayloadBytes - 1) / kPayloadBytes;
      // Without room the part gets no block, but its bytes are already counted above.
      if (v.block_count < v.block_room && v.cell_count + cells <= v.cell_room) {
        v.blocks[v.block_count++] = {false, 0, 0, 0, 0, p, end, cells, 0, 0, 0, v.cell_count};
        std::fill_n(v.cells.get() + v.cell_count, cells, ViewCell::kUncovered);
        v.cell_count += cells;
      }
    }
    p = end;
  }
  // Stretches that overlap can count the same conflict bytes twice. The cap keeps the received
  // bytes from falling below 0: 1200 in conflict of 1000 received become 1000 and 0.
  t.conflict_bytes = std::min(t.conflict_bytes, t.received_bytes);
  t.received_bytes -= t.conflict_bytes;
  // In the order of their base; equal bases as they came, which their first cells tell.
  std::sort(v.blocks.get(), v.blocks.get() + v.block_count,
            [](const ViewBlock& a, const ViewBlock& b) {
              return a.base != b.base ? a.base < b.base : a.first_cell < b.first_cell;
            });
  t.status = status;
  // Without the test of `started`, a survey that found no job would have nothing lacked or
  // uncovered and could pass for finished.
  t.finished = v.started && status == 0 && t.uncovered_bytes == 0 && t.lacked_bytes == 0;
  v.time = time;
}

}  // namespace imgrebuild::cover
