/*
 * Moves each fetch of a batch along its road. start_fetch either reports a target that already
 * holds the expected file or adds an active_fetch and calls start_next_try, which puts the try's
 * easy handle on the pool's multi handle. When a try ends, settle chooses between a timed retry, a
 * switch from patch to whole file, a hand-over to the commit queue (the fetch stays in `active`,
 * marked committing) and a report. report passes the result to on_done and, for a failure earlier
 * than any before it, drops every later fetch still active.
 */
#include "fetch_batch.h"

#include <random>
#include <utility>

#include "installed_file.h"
#include "interrupt.h"

namespace {

using steady = std::chrono::steady_clock;

// The generator is seeded once per process and shared by every retry, giving a jitter in [0, 1).
double draw_jitter() {
  static std::mt19937 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

}  // namespace

const fetch_request& get_current_request(const batch& run, const active_fetch& fetch) {
  return fetch.patching ? fetch.patch : run.requests[fetch.index];
}

void detach(batch* run, active_fetch* fetch) {
  // The flag is cleared before removal, so a failed removal is never tried again; only the pool's
  // first error is kept.
  if (!fetch->on_multi) return;
  fetch->on_multi = false;
  CURLMcode code = curl_multi_remove_handle(run->pool->multi.get(), fetch->attempt.easy.get());
  if (code != CURLM_OK && run->pool->error.empty())
    run->pool->error = std::string("the transfer library failed: ") + curl_multi_strerror(code);
}

void drop_try(batch* run, active_fetch* fetch) {
  // The handle comes off the multi handle before it is freed.
  detach(run, fetch);
  fetch->attempt.easy.reset();
  release_sink_file(&fetch->attempt.sink);
}

void report(batch* run, size_t index, try_result result, std::string body) {
  // Example: with first_failure at 10, a failure of fetch 4 sets it to 4 and erases active fetches
  // 5 to 9 without on_done, while 0 to 4 run on.
  if (result.outcome == transfer_outcome::failed && index < run->first_failure) {
    run->first_failure = index;
    for (auto it = run->active.begin(); it != run->active.end();) {
      if (it->index <= index) {
        ++it;
        continue;
      }
      drop_try(run, &*it);
      it = run->active.erase(it);
    }
  }
  fetch_result done;
  done.outcome = result.outcome;
  done.error = result.error;
  done.remedy = result.remedy;
  done.body = std::move(body);
  run->events.on_done(index, done);
}

void fetch_whole_instead(batch* run, commit_queue* commits, fetch_iterator it) {
  // What the patch received is counted before the attempt is replaced; the fresh transfer_try
  // starts the whole file's tries from none.
  run->bytes_done += it->attempt.received;
  drop_try(run, &*it);
  it->patching = false;
  it->committing = false;
  it->attempt = transfer_try();
  start_next_try(run, commits, it);
}

void settle(batch* run, commit_queue* commits, fetch_iterator it, try_result result) {
  const transfer_settings& settings = run->pool->settings;
  // A patch that did not arrive gets no retry of its own and goes straight to the whole file,
  // unless the run was interrupted.
  if (it->patching && result.outcome != transfer_outcome::arrived && !was_interrupted()) {
    fetch_whole_instead(run, commits, it);
    return;
  }
  if (result.outcome == transfer_outcome::failed && result.transient &&
      it->attempt.tries < settings.attempts && !was_interrupted()) {
    it->waiting = true;
    it->due = steady::now() + std::chrono::milliseconds(compute_retry_pause_ms(
                                  it->attempt.tries, result.retry_after_seconds, settings, draw_jitter()));
    return;
  }
  const fetch_request& request = run->requests[it->index];
  if (result.outcome == transfer_outcome::arrived && !request.path.empty()) {
    // The temporary and any in-memory body move to the commit task; `patched` tells the commit
    // that the body is a patch checked against the patch's expected size and digest.
    it->committing = true;
    commit_task task;
    task.index = it->index;
    task.temp = std::move(it->attempt.sink.temp);
    task.target = request.path;
    task.body = std::move(it->attempt.sink.text);
    if (it->patching) task.patched = {true, request.expected.sha256, request.expected.size};
    hand_over(commits, std::move(task));
    return;
  }
  // The index and body are taken out before erase, which invalidates `it`.
  size_t index = it->index;
  std::string body = std::move(it->attempt.sink.text);
  run->bytes_done += it->attempt.received;
  run->active.erase(it);
  report(run, index, result, std::move(body));
}

void start_next_try(batch* run, commit_queue* commits, fetch_iterator it) {
  it->waiting = false;
  std::string error = start_try(run->pool->settings, get_current_request(*run, *it), &it->attempt);
  if (error.empty()) {
    CURLMcode added = curl_multi_add_handle(run->pool->multi.get(), it->attempt.easy.get());
    if (added == CURLM_OK) {
      it->on_multi = true;
      return;
    }
    error = std::string("the transfer could not be started: ") + curl_multi_strerror(added);
  }
  // The failed try's handle and file are let go before it is settled.
  drop_try(run, &*it);
  settle(run, commits, it, fail(error));
}

void start_fetch(batch* run, commit_queue* commits, size_t index) {
  const fetch_request& request = run->requests[index];
  if (run->events.on_start) run->events.on_start(index);
  held_copy target;
  if (!request.path.empty()) {
    std::string stale = prepare_target(&run->pool->sweep, request.folders, request.path,
                                       run->wanted_partials);
    if (!stale.empty() && run->events.on_warning) run->events.on_warning(stale);
    if (request.expected.known) {
      std::vector<std::string> bases;
      for (const patch_offer& offer : request.patches) bases.push_back(offer.base_sha256);
      target = check_held_copy(request.path, request.expected.sha256, request.expected.size, bases);
    }
    // A target that already matches is reported as arrived at once and never enters `active`.
    if (target.state == file_state::whole) {
      try_result already;
      already.outcome = transfer_outcome::arrived;
      report(run, index, already, "");
      return;
    }
  }
  run->active.emplace_back();
  fetch_iterator it = std::prev(run->active.end());
  it->index = index;
  // `bases` was built in the order of request.patches, so target.base indexes it directly.
  if (target.base >= 0) {
    const patch_offer& offer = request.patches[static_cast<size_t>(target.base)];
    it->patching = true;
    it->patch.url = offer.url;
    it->patch.path = request.path;
    it->patch.expected = offer.expected;
  }
  start_next_try(run, commits, it);
}
