/*
 * Wraps the pool-based run_fetches for callers that want one result, and builds the remote_steps
 * used through a run. The single fetches make a new pool on each call, while make_remote_steps
 * shares one pool between its steps and passes them through add_texts_ahead.
 */
#include "remote_steps.h"

#include <memory>

#include "texts_ahead.h"
#include "transfer_pool.h"

namespace {

// The single result of one fetch run on `pool`.
fetch_result run_one(std::shared_ptr<transfer_pool> pool, fetch_request request) {
  // Returned as on_done left it; if on_done is never called, a default fetch_result comes back.
  fetch_result one;
  fetch_events events;
  events.on_done = [&](size_t, fetch_result result) { one = std::move(result); };
  run_fetches(pool, {request}, events);
  return one;
}

}  // namespace

fetch_result get_txt_content(std::string url, transfer_settings settings) {
  // An empty path asks for the body in memory rather than in a file.
  return run_one(make_transfer_pool(settings), {url, "", content_check(), {}, {}});
}

fetch_result get_file(std::string url, std::string path, transfer_settings settings) {
  return run_one(make_transfer_pool(settings), {url, path, content_check(), {}, {}});
}

remote_steps make_remote_steps(transfer_settings settings) {
  // Captured by value in both lambdas, so the pool lives as long as any copy of the steps.
  std::shared_ptr<transfer_pool> pool = make_transfer_pool(settings);
  remote_steps steps;
  steps.fetch_text = [pool](std::string url) { return run_one(pool, {url, "", content_check(), {}, {}}); };
  steps.fetch_files = [pool](std::vector<fetch_request> requests, fetch_events events) {
    run_fetches(pool, std::move(requests), std::move(events));
  };
  return add_texts_ahead(steps);
}
