/*
 * Holds the shared rules of a transfer's end: how long to wait before a retry, how a status maps
 * to an outcome, and the texts for a mismatch or an outcome.
 */
#include "fetch_types.h"

#include <algorithm>

long compute_retry_pause_ms(int tries, long retry_after_seconds, transfer_settings settings,
                            double jitter) {
  // Example: a Retry-After of 300 with a limit of 120 gives 120000 ms.
  if (retry_after_seconds > 0)
    return std::min(retry_after_seconds, settings.retry_after_limit_seconds) * 1000;
  long pause = settings.retry_pause_ms;
  // Example: tries 3 with a 2000 ms pause doubles twice to 8000, and a jitter of 0.5 gives 8000 ×
  // 0.75 = 6000. Doubling stops once the pause reaches an hour.
  for (int doubling = 1; doubling < tries && pause < 3600L * 1000; ++doubling) pause *= 2;
  jitter = std::clamp(jitter, 0.0, 1.0);
  return static_cast<long>(static_cast<double>(pause) * (0.5 + 0.5 * jitter));
}

transfer_outcome classify_status(long status) {
  if (status >= 200 && status < 300) return transfer_outcome::arrived;
  bool retry_or_login =
      status == 401 || status == 403 || status == 407 || status == 408 || status == 429;
  // Login refusals, timeouts and 429 are excluded here so that they count as failed.
  if (status >= 400 && status < 500 && !retry_or_login) return transfer_outcome::absent;
  return transfer_outcome::failed;
}

std::string describe_mismatch(long long size, std::string sha256, content_check expected) {
  // Only the first 16 hex digits of each digest are shown.
  return "what arrived does not match the version's index (" + std::to_string(size) +
         " bytes, SHA-256 " + sha256.substr(0, 16) + "...; the index says " +
         std::to_string(expected.size) + " bytes, " + expected.sha256.substr(0, 16) + "...)";
}

std::string describe_outcome(transfer_outcome outcome) {
  switch (outcome) {
    case transfer_outcome::arrived: return "arrived";
    case transfer_outcome::absent: return "absent";
    case transfer_outcome::failed: return "failed";
  }
  // Reached only by a value outside the enum's three cases.
  return "failed";
}
