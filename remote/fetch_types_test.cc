/*
 * Table tests for two pure helpers: classify_status, which sorts an HTTP status into arrived,
 * absent or failed, and compute_retry_pause_ms, which picks the wait before a retry from the try
 * count, a Retry-After value, the settings and a jitter fraction. Each row runs under
 * SCOPED_TRACE, so a failure names its row.
 */
#include "fetch_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ClassifyStatusTest, SortsStatusesIntoOutcomes) {
  struct row {
    long status;
    transfer_outcome expected;
  };
  const std::vector<row> rows = {
      {200, transfer_outcome::arrived}, {204, transfer_outcome::arrived},
      {404, transfer_outcome::absent},  {410, transfer_outcome::absent},
      {400, transfer_outcome::absent},  {403, transfer_outcome::failed},
      {401, transfer_outcome::failed},  {407, transfer_outcome::failed},
      {408, transfer_outcome::failed},  {429, transfer_outcome::failed},
      {301, transfer_outcome::failed},  {302, transfer_outcome::failed},
      {500, transfer_outcome::failed},  {503, transfer_outcome::failed},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("status " + std::to_string(r.status));
    // Outcomes are compared through describe_outcome, so a mismatch prints readable names rather
    // than enum values.
    EXPECT_EQ(describe_outcome(classify_status(r.status)), describe_outcome(r.expected));
  }
}

TEST(RetryPauseTest, HonoursRetryAfterElseBacksOffWithJitter) {
  transfer_settings settings;
  settings.retry_pause_ms = 1000;
  settings.retry_after_limit_seconds = 120;
  struct row {
    int tries;
    long retry_after_seconds;
    double jitter;
    long pause_ms;
  };
  // Without Retry-After the rows expect retry_pause_ms doubled per try and scaled from half to
  // whole by jitter: 3 tries at jitter 0.5 give 1000 * 4 * 0.75 = 3000. A Retry-After value wins
  // over jitter and is capped at 120 s, so 600 gives 120000.
  const std::vector<row> rows = {
      {1, 0, 1.0, 1000},   {1, 0, 0.0, 500},    {2, 0, 1.0, 2000},  {3, 0, 0.5, 3000},
      {4, 0, 1.0, 8000},   {1, 7, 0.0, 7000},   {3, 7, 1.0, 7000},  {1, 600, 0.5, 120000},
      {1, 0, -3.0, 500},   {1, 0, 9.0, 1000},   // jitter outside 0..1 is clamped
      {200, 0, 1.0, 4096L * 1000},              // doubling stops past an hour
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.tries) + " tries, Retry-After " +
                 std::to_string(r.retry_after_seconds) + ", jitter " + std::to_string(r.jitter));
    EXPECT_EQ(r.pause_ms, compute_retry_pause_ms(r.tries, r.retry_after_seconds, settings, r.jitter));
  }
}

}  // namespace
