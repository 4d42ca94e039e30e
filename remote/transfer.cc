/*
 * Entry points of the transfer layer, built on transfer pools. get_txt_content and get_file each
 * run one job on a pool of its own through run_one. make_remote_steps shares one pool, and so its
 * connections, among all the steps it returns. It also keeps a map of prefetched answers that
 * fetch_text drains one use at a time. Pure helpers compute retry pauses, classify HTTP statuses
 * and word errors.
 */
#include "transfer.h"

#include <algorithm>
#include <map>
#include <memory>

#include "platform.h"
#include "transfer_pool.h"

namespace {

// The single result of one fetch run on a pool of its own.
text_result run_one(transfer_settings settings, transfer_job job) {
  text_result one;
  job_events events;
  // If no done event arrives, the default text_result is returned.
  events.on_done = [&](size_t, text_result result) { one = std::move(result); };
  run_transfer_jobs(make_transfer_pool(settings), {job}, events);
  return one;
}

transfer_result to_transfer_result(text_result text) {
  transfer_result result;
  result.outcome = text.outcome;
  result.error = text.error;
  return result;
}

}  // namespace

long compute_retry_pause_ms(int tries, long retry_after_seconds, transfer_settings settings,
                            double jitter) {
  // A server's Retry-After wins, capped at the limit: 120 seconds with a limit of 60 gives 60000
  // ms.
  if (retry_after_seconds > 0)
    return std::min(retry_after_seconds, settings.retry_after_limit_seconds) * 1000;
  long pause = settings.retry_pause_ms;
  // The base pause doubles once per try after the first, stopping once it reaches an hour. For
  // example, 500 ms at try 3 becomes 2000 ms.
  for (int doubling = 1; doubling < tries && pause < 3600L * 1000; ++doubling) pause *= 2;
  jitter = std::clamp(jitter, 0.0, 1.0);
  // Jitter scales the pause to between half and all of it: 2000 ms with jitter 0.5 gives 1500 ms.
  return static_cast<long>(static_cast<double>(pause) * (0.5 + 0.5 * jitter));
}

std::string describe_write_failure(std::string path, int error_number, long long needed_bytes) {
  std::string text = "cannot write " + path + ": " + describe_file_error(error_number);
  // A negative size means the size is unknown, so it is left out of the message.
  if (needed_bytes >= 0) text += " (the file needs " + std::to_string(needed_bytes) + " bytes)";
  return text;
}

transfer_outcome classify_status(long status) {
  if (status >= 200 && status < 300) return transfer_outcome::arrived;
  // Needing a login (401, 407), a timeout (408) or too many requests (429) count as failed rather
  // than absent. For example, 404 is absent, while 429 and 503 are failed, as is anything outside
  // 2xx and 4xx.
  bool retry_or_login = status == 401 || status == 407 || status == 408 || status == 429;
  if (status >= 400 && status < 500 && !retry_or_login) return transfer_outcome::absent;
  return transfer_outcome::failed;
}

std::string describe_mismatch(long long size, std::string sha256, content_check expected) {
  // Only the first 16 characters of each hash are shown.
  return "what arrived does not match the version's index (" + std::to_string(size) +
         " bytes, SHA-256 " + sha256.substr(0, 16) + "...; the index says " +
         std::to_string(expected.size) + " bytes, " + expected.sha256.substr(0, 16) + "...)";
}

text_result get_txt_content(std::string url, transfer_settings settings) {
  return run_one(settings, {url, "", content_check()});
}

transfer_result get_file(std::string url, std::string path, transfer_settings settings) {
  return to_transfer_result(run_one(settings, {url, path, content_check()}));
}

remote_steps make_remote_steps(transfer_settings settings) {
  std::shared_ptr<transfer_pool> pool = make_transfer_pool(settings);
  // Answers fetched ahead, each handed out once.
  auto ahead = std::make_shared<std::map<std::string, text_result>>();
  remote_steps steps;
  steps.fetch_text = [pool, ahead](std::string url) {
    auto found = ahead->find(url);
    if (found != ahead->end()) {
      text_result result = std::move(found->second);
      ahead->erase(found);
      return result;
    }
    text_result one;
    job_events events;
    events.on_done = [&](size_t, text_result result) { one = std::move(result); };
    run_transfer_jobs(pool, {{url, "", content_check()}}, events);
    return one;
  };
  steps.prefetch_texts = [pool, ahead](std::vector<std::string> urls) {
    std::vector<transfer_job> jobs;
    for (const std::string& url : urls) jobs.push_back({url, "", content_check()});
    job_events events;
    // Jobs are built in the order of the urls, so each index maps back to its address. Every
    // answer is stored, failures included; a duplicate address keeps only the answer reported
    // last.
    events.on_done = [&](size_t index, text_result result) { (*ahead)[urls[index]] = std::move(result); };
    run_transfer_jobs(pool, jobs, events);
  };
  steps.fetch_files = [pool](std::vector<file_fetch> fetches, fetch_events events) {
    std::vector<transfer_job> jobs;
    for (const file_fetch& fetch : fetches) jobs.push_back({fetch.url, fetch.path, fetch.expected});
    job_events job_events;
    job_events.on_start = events.on_start;
    job_events.on_bytes = events.on_bytes;
    // The body is dropped, since files go to their path and callers get only the outcome and
    // error.
    job_events.on_done = [&](size_t index, text_result result) {
      events.on_done(index, to_transfer_result(std::move(result)));
    };
    run_transfer_jobs(pool, jobs, job_events);
  };
  return steps;
}

std::string describe_outcome(transfer_outcome outcome) {
  switch (outcome) {
    case transfer_outcome::arrived: return "arrived";
    case transfer_outcome::absent: return "absent";
    case transfer_outcome::failed: return "failed";
  }
  // Reached only for a value outside the three named outcomes.
  return "failed";
}
