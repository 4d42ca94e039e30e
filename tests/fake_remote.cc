/*
 * Gives a run its fetch steps backed by an in-memory fake_server, so tests drive text fetches and
 * file batches without a network. Both steps go through answer_for, which logs each address in
 * server->requests and looks up its scripted answer. File fetches first prepare their destination
 * through one stale_sweep shared by every batch made from these steps. server->round_trips counts
 * calls of either step, not addresses.
 */
#include "fake_remote.h"

#include <algorithm>
#include <fstream>

#include "content_hash.h"
#include "installed_file.h"
#include "stale_files.h"

namespace {

// Addresses without a scripted answer come back absent but still carry a page as body, so callers
// must go by the outcome and not by whether the body is empty.
fake_answer answer_for(const std::shared_ptr<fake_server>& server, const std::string& url) {
  server->requests.push_back(url);
  auto found = server->answers.find(url);
  if (found != server->answers.end()) return found->second;
  return {transfer_outcome::absent, "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">"};
}

fetch_result fetch_fake_text(const std::shared_ptr<fake_server>& server, const std::string& url) {
  fake_answer answer = answer_for(server, url);
  fetch_result result;
  result.outcome = answer.outcome;
  result.body = answer.body;
  // Any outcome but arrived sets an error, so an empty error means the text arrived.
  if (answer.outcome != transfer_outcome::arrived) result.error = "fake " + describe_outcome(answer.outcome);
  return result;
}

}  // namespace

remote_steps make_fake_steps(std::shared_ptr<fake_server> server) {
  remote_steps steps;
  steps.fetch_text = [server](std::string url) {
    ++server->round_trips;
    return fetch_fake_text(server, url);
  };
  auto sweep = std::make_shared<stale_sweep>();
  auto fetch_one = [server, sweep](const fetch_request& fetch) {
    fetch_result result;
    if (fetch.path.empty()) return fetch_fake_text(server, fetch.url);
    // A non-empty string from prepare_target is a problem with the destination; the fetch ends
    // with it as its error and the server is never asked.
    std::string stale = prepare_target(sweep.get(), fetch.folders, fetch.path, {});
    if (!stale.empty()) {
      result.error = stale;
      return result;
    }
    // A file already whole on disk is reported arrived without asking the server, so its address
    // never appears in server->requests.
    if (fetch.expected.known &&
        check_installed_file(fetch.path, fetch.expected.sha256, fetch.expected.size) == file_state::whole) {
      result.outcome = transfer_outcome::arrived;  // already in place: not asked for
      return result;
    }
    fake_answer answer = answer_for(server, fetch.url);
    result.outcome = answer.outcome;
    if (answer.outcome != transfer_outcome::arrived) {
      result.error = "fake " + describe_outcome(answer.outcome);
      return result;
    }
    std::string sha256 = compute_sha256(answer.body).value;
    long long size = static_cast<long long>(answer.body.size());
    // A size or hash that differs from the expected one fails the fetch before the destination is
    // opened.
    if (fetch.expected.known && (size != fetch.expected.size || sha256 != fetch.expected.sha256)) {
      result.outcome = transfer_outcome::failed;
      result.error = describe_mismatch(size, sha256, fetch.expected);
      return result;
    }
    std::ofstream out(fetch.path, std::ios::binary | std::ios::trunc);
    out << answer.body;
    if (!out) {
      result.outcome = transfer_outcome::failed;
      result.error = "cannot write " + fetch.path;
    }
    return result;
  };
  steps.fetch_files = [server, fetch_one](std::vector<fetch_request> fetches, fetch_events events) {
    ++server->round_trips;
    // With in_flight 2 and three fetches, 0 and 1 start, on_bytes reports 1000 then 2000, then 1
    // ends before 0. If either failed, fetch 2 is never started nor ended. An in_flight of 0
    // counts as 1.
    size_t window = std::max<size_t>(1, server->in_flight);
    size_t first_failure = fetches.size();
    for (size_t start = 0; start < fetches.size() && first_failure == fetches.size(); start += window) {
      size_t end = std::min(fetches.size(), start + window);
      std::vector<fetch_result> results;
      for (size_t i = start; i < end; ++i) {
        if (events.on_start) events.on_start(i);
        results.push_back(fetch_one(fetches[i]));
        if (events.on_bytes) events.on_bytes(static_cast<long long>(i + 1) * 1000);
      }
      for (size_t i = end; i-- > start;) {
        if (i > first_failure) continue;
        if (results[i - start].outcome == transfer_outcome::failed) first_failure = i;
        // on_done is called without a check, so every batch must supply it; on_start and on_bytes
        // may be empty.
        events.on_done(i, results[i - start]);
      }
    }
  };
  return steps;
}

void publish_text(std::shared_ptr<fake_server> server, std::string path, std::string body) {
  // Keyed by base plus path, so publishing the same path again replaces the earlier answer.
  server->answers[server->base + path] = {transfer_outcome::arrived, body};
}
