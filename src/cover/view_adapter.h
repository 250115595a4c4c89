// The one place that knows how today's survey counts, for the outputs under watch: a report of
// the survey (SurveySink) that fills a View. Replacing the survey's account changes this file
// alone; the writers (metrics, JSON lines, the live view, the page) read the View.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>

#include "cover/image_coverage.h"
#include "cover/requests.h"
#include "cover/stretch.h"
#include "cover/text_out.h"
#include "cover/watch_view.h"

namespace imgrebuild::cover {

// Ranges per request line in the view: as a bare --requests gives them.
inline constexpr std::int32_t kViewRequestRanges = 32;

class ViewBuilder final : public SurveySink {
 public:
  // Fills `view`; all its memory is taken here (may throw std::bad_alloc).
  explicit ViewBuilder(View& view);
  ViewBuilder(const ViewBuilder&) = delete;
  ViewBuilder& operator=(const ViewBuilder&) = delete;

  // Before a survey: empties the view.
  void start();
  void job(const Header& header) override;
  void problem(const Problem& problem) override;
  void stretch(const Stretch& stretch) override;
  void finished(const Totals& totals, const Problem* loose, std::int32_t loose_kept) override;
  // After the survey: the uncovered parts and byte counts from `coverage`, the survey's exit
  // status and the time.
  void complete(const ImageCoverage* coverage, int status, double time);

 private:
  // A stream into one of the view's texts, without allocating.
  class TextBuf final : public std::streambuf {
   public:
    explicit TextBuf(ViewText& text) : text_(text) {}

   protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;

   private:
    ViewText& text_;
  };

  View& view_;
  TextBuf request_buf_, note_buf_;
  std::ostream request_stream_, note_stream_;
  std::unique_ptr<TextOut> request_out_, note_out_;
  std::unique_ptr<Requests> requests_;
};

}  // namespace imgrebuild::cover
