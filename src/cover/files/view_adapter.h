// The one place that reads the survey for the outputs beside the report: a report of the survey
// (SurveySink) that fills a View with the totals and the byte account's counts, the request lines
// and the messages (the map's model is a report of its own, map_model.h). Everything is taken once;
// a survey after start() reuses it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>

#include "cover/files/watch_view.h"
#include "cover/report/requests.h"
#include "cover/survey/stretch.h"
#include "cover/text/text_out.h"

namespace imgrebuild::cover {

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
  void note(const Note& note) override;
  void stretch(const StretchVerdict& stretch) override;
  // The totals.
  void finished(const Findings& findings) override;
  // In place of finished() when the first job's header cannot be read: the totals and why.
  void header_failed(const Totals& totals, const Problem& failure);
  // After the survey: its exit status and the time.
  void complete(int status, double time);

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
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace imgrebuild::cover
