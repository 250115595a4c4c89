// The forecast of the passes a job still needs: the arithmetic, and against campaigns that dumpgen
// plays with a known loss.
#include "cover/survey/forecast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "cover_fixture.h"
#include "dumpgen_fixture.h"

namespace imgrebuild::testing {
namespace {

TEST(CoverForecast, PassesNeeded) {
  const struct {
    std::int64_t wanted;
    double rate, confidence;
    std::int64_t passes;
  } cases[] = {
      {0, 0.5, 0.95, 0},        // nothing wanted
      {5, 0.0, 0.95, -1},       // nothing ever arrives
      {5, -1.0, 0.95, -1},      // nothing was sent
      {5, 1.0, 0.99, 1},        // everything arrives
      {1, 0.5, 0.95, 5},        // 1 - 0.5^5 = 0.969
      {1, 0.5, 0.99, 7},        // 1 - 0.5^7 = 0.992, 0.5^6 = 0.0156 too much
      {12, 0.933, 0.95, 3},     // (1 - 0.067^2)^12 = 0.947
      {12, 0.933, 0.99, 3},     // (1 - 0.067^3)^12 = 0.9964
      {1000000, 0.9, 0.95, 8},  // 0.1^8 * 1e6 = 0.01; 0.1^7 * 1e6 = 0.1 is too much
      {1, 1e-9, 0.95, -1},      // more than a million passes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cover::passes_needed(c.wanted, c.rate, c.confidence), c.passes)
        << c.wanted << " at " << c.rate << " for " << c.confidence;
  }
}

// The sample: 12 packets lacked, its first passes brought 332 of 356 packets. Every output says
// the same forecast; a finished job says none.
TEST(CoverForecast, EveryOutputSaysTheSameForecast) {
  JobDir job;
  std::filesystem::copy(std::filesystem::path(IMGREBUILD_SOURCE_DIR) / "examples" / "job",
                        job.path(), std::filesystem::copy_options::recursive);
  std::filesystem::remove(job.path() / "output.bin");
  const std::string dir = job.path().string();
  const CoverResult text = cover(job, {"--html=page.html", "--metrics=m.prom", dir});
  const std::string line =
      "forecast: 3 more passes for 95 %, 3 for 99 % (the first passes brought 93.3 % of their "
      "packets)";
  EXPECT_NE(text.out.find("\n" + line + "\nnot finished\n"), std::string::npos) << text.out;
  EXPECT_NE(read_file(job.path() / "page.html").find("<p id=\"forecast\">" + line + "</p>"),
            std::string::npos);
  // Each gauge's line: its name, the job's label (escaped as the metrics escape it), the
  // confidence, the value.
  const std::string metrics = read_file(job.path() / "m.prom");
  for (const char* confidence : {"0.95", "0.99"}) {
    const std::string tail = std::string("\",confidence=\"") + confidence + "\"} 3\n";
    const std::size_t at = metrics.find("\nimgcover_forecast_passes{job_dir=\"");
    ASSERT_NE(at, std::string::npos) << metrics;
    EXPECT_NE(metrics.find(tail, at), std::string::npos) << metrics.substr(at);
  }
  EXPECT_NE(cover(job, {"--format=json", dir})
                .out.find("\"forecast\": {\"first_pass_sent\": 356, \"first_pass_received\": "
                          "332, \"lacked\": 12, \"passes_95\": 3, \"passes_99\": 3}"),
            std::string::npos);

  JobDir whole;
  cut_with_dumpgen(whole, std::string(5000, 'x'), "--pages 8");
  if (HasFatalFailure()) return;
  const CoverResult done =
      cover(whole, {"--html=page.html", "--metrics=m.prom", whole.path().string()});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out.find("forecast"), std::string::npos) << done.out;
  EXPECT_EQ(read_file(whole.path() / "page.html").find("id=\"forecast\""), std::string::npos);
  EXPECT_EQ(read_file(whole.path() / "m.prom").find("imgcover_forecast"), std::string::npos);
  EXPECT_NE(cover(whole, {"--format=json", whole.path().string()})
                .out.find("\"lacked\": 0, \"passes_95\": 0, \"passes_99\": 0}"),
            std::string::npos);
}

// The passes that dumpgen took after the first: the highest pass number of its dump files, less 1.
int later_passes(const JobDir& job) {
  int highest = 1;
  for (const auto& file : std::filesystem::directory_iterator(job.path())) {
    int pass = 0;
    if (std::sscanf(file.path().filename().string().c_str(), "dump%d_", &pass) == 1)
      highest = std::max(highest, pass);
  }
  return highest - 1;
}

// A campaign: the first pass of a job with a known loss, its forecast, then the same job with as
// many passes as it takes (dumpgen resends what is still lacked; the first pass is the same).
TEST(CoverForecast, CampaignsEndWithinTheForecast) {
  std::mt19937 rng(5);
  const double losses[] = {0.02, 0.05, 0.1, 0.2, 0.3, 0.5};
  int runs = 0, within_95 = 0, within_99 = 0, close = 0;
  for (int seed = 1; seed <= 60; ++seed, ++runs) {
    const double loss = losses[seed % 6];
    std::string input(static_cast<std::size_t>(64 * 256 * (1 + seed % 5)), '\0');
    for (char& c : input) c = static_cast<char>(rng());
    const std::string options =
        "--pages 64 --seed " + std::to_string(seed) + " --loss " + std::to_string(loss);
    JobDir first, all;
    cut_with_dumpgen(first, input, options + " --passes 1");
    cut_with_dumpgen(all, input, options + " --passes 999");
    if (HasFatalFailure()) return;
    const CoverResult r = cover(first, {"--format=json", first.path().string()});
    long long p95 = -2, p99 = -2;
    const std::size_t at = r.out.find("\"passes_95\": ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(
        std::sscanf(r.out.c_str() + at, "\"passes_95\": %lld, \"passes_99\": %lld", &p95, &p99), 2)
        << r.out;
    const int measured = later_passes(all);
    within_95 += measured <= p95 ? 1 : 0;
    within_99 += measured <= p99 ? 1 : 0;
    close += p95 - measured <= 2 ? 1 : 0;
    EXPECT_GE(p99, p95);
  }
  // Within the 95 % forecast in at least 90 % of the campaigns, and no forecast so wide that it
  // holds for nothing: most end no more than two passes before it.
  EXPECT_GE(within_95 * 10, runs * 9) << within_95 << " of " << runs;
  EXPECT_GE(within_99, within_95);
  EXPECT_GE(close * 2, runs) << close << " of " << runs << " within two passes of the forecast";
  std::printf("campaigns: %d, within the 95 %% forecast %d, the 99 %% one %d, within 2 of it %d\n",
              runs, within_95, within_99, close);
}

}  // namespace
}  // namespace imgrebuild::testing
