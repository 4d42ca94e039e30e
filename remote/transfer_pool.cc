#include "transfer_pool.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#include "fetch_batch.h"
#include "interrupt.h"

namespace {

using steady = std::chrono::steady_clock;

// How many bytes of bodies may wait for the commit thread before no new
// transfer starts.
const size_t kCommitBacklogBytes = 16u << 20;

// The longest the loop sleeps, so that an interrupt or a stall is seen soon.
const long kPollMilliseconds = 100;

bool init_library_once() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

size_t count_on_network(const batch& run) {
  size_t count = 0;
  for (const active_fetch& fetch : run.active) count += fetch.committing ? 0 : 1;
  return count;
}

bool is_busy(const batch& run, const std::string& path) {
  if (path.empty()) return false;
  for (const active_fetch& fetch : run.active)
    if (run.requests[fetch.index].path == path) return true;
  return false;
}

// True when the next fetch may start now.
bool has_room(const batch& run, commit_queue* commits) {
  return run.pool->error.empty() && run.first_failure == run.requests.size() && !was_interrupted() &&
         run.next < run.requests.size() && count_on_network(run) < run.pool->in_flight_limit &&
         !is_busy(run, run.requests[run.next].path) && count_waiting_bytes(commits) <= kCommitBacklogBytes;
}

// Lets libcurl move every transfer on; false when the pool broke, every
// fetch then settled as failed.
bool perform(batch* run, commit_queue* commits) {
  int running = 0;
  CURLMcode code = curl_multi_perform(run->pool->multi.get(), &running);
  if (code == CURLM_OK) return true;
  std::string error = std::string("the transfer library failed: ") + curl_multi_strerror(code);
  while (!run->active.empty()) {
    fetch_iterator it = run->active.begin();
    drop_try(run, &*it);
    settle(run, commits, it, fail(error));
  }
  return false;
}

// The server speaks HTTP/2: up to the build's ceiling of streams are handed
// to libcurl, which keeps them all on the one connection and runs as many at
// once as the server announces (SETTINGS_MAX_CONCURRENT_STREAMS), holding the
// rest until a stream ends, rather than opening connections for them.
void start_multiplexing(transfer_pool* pool) {
  if (pool->multiplexing) return;
  pool->multiplexing = true;
  pool->in_flight_limit = std::max<size_t>(pool->in_flight_limit, std::max(1, pool->settings.http2_streams));
  CURLMcode code = curl_multi_setopt(pool->multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
  if (code != CURLM_OK && pool->error.empty())
    pool->error = std::string("the transfer library could not be set up: ") + curl_multi_strerror(code);
}

// True when libcurl has not sent the try's request yet: it waits for a free
// stream of the connection.
bool is_waiting_for_stream(const transfer_try& attempt) {
  if (attempt.received > 0) return false;
  curl_off_t pretransfer_us = 0;
  return curl_easy_getinfo(attempt.easy.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us) == CURLE_OK &&
         pretransfer_us == 0;
}

// Settles every try that libcurl has ended.
void settle_finished_tries(batch* run, commit_queue* commits) {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(run->pool->multi.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* owner = nullptr;
    if (curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner) != CURLE_OK) continue;
    CURLcode code = message->data.result;
    fetch_iterator it = std::find_if(run->active.begin(), run->active.end(), [&](const active_fetch& fetch) {
      return &fetch.attempt == owner;
    });
    if (it == run->active.end()) continue;
    detach(run, &*it);
    try_result result = finish_try(run->pool->settings, get_current_request(*run, *it), &it->attempt, code);
    if (result.multiplexed) start_multiplexing(run->pool);
    settle(run, commits, it, result);
  }
}

// Reports the files that went into place, or could not.
void report_committed(batch* run, commit_queue* commits) {
  for (const commit_outcome& committed : take_committed(commits)) {
    fetch_iterator it = std::find_if(run->active.begin(), run->active.end(), [&](const active_fetch& fetch) {
      return fetch.index == committed.index;
    });
    if (it == run->active.end()) continue;  // abandoned while its file went into place
    // The whole file is fetched and checked as ever: a patch that failed
    // costs its bytes, and the player need not hear of it.
    if (committed.patch_failed && !was_interrupted()) {
      fetch_whole_instead(run, commits, it);
      continue;
    }
    try_result result;
    result.outcome = committed.error.empty() ? transfer_outcome::arrived : transfer_outcome::failed;
    result.error = committed.error;
    run->bytes_done += it->attempt.received;
    run->active.erase(it);
    report(run, committed.index, result, "");
  }
}

// Retries what is due, fails what stalled or was interrupted, and says the
// body bytes so far. Returns how long the loop may sleep.
long act_on_time(batch* run, commit_queue* commits) {
  const transfer_settings& settings = run->pool->settings;
  // Settling one fetch may abandon others, so the fetches to act on are
  // chosen first and looked up again one by one.
  enum class action { retry, stalled, interrupted };
  std::vector<std::pair<const active_fetch*, action>> actions;
  auto now = steady::now();
  long wait_ms = kPollMilliseconds;
  long long in_flight_bytes = 0;
  for (active_fetch& fetch : run->active) {
    if (fetch.committing) continue;
    if (!fetch.waiting) {
      in_flight_bytes += fetch.attempt.received;
      // A try held back by the server's limit of streams is not stalled: its
      // time starts when its request goes out.
      if (run->pool->multiplexing && is_waiting_for_stream(fetch.attempt)) fetch.attempt.last_arrival = now;
      if (now - fetch.attempt.last_arrival >= std::chrono::seconds(settings.stall_seconds))
        actions.push_back({&fetch, action::stalled});
    } else if (was_interrupted()) {
      actions.push_back({&fetch, action::interrupted});
    } else if (now >= fetch.due) {
      actions.push_back({&fetch, action::retry});
    } else {
      auto until = std::chrono::duration_cast<std::chrono::milliseconds>(fetch.due - now);
      wait_ms = std::min<long>(wait_ms, static_cast<long>(until.count()) + 1);
    }
  }
  for (const auto& [owner, what] : actions) {
    fetch_iterator it = std::find_if(run->active.begin(), run->active.end(),
                                     [owner = owner](const active_fetch& fetch) { return &fetch == owner; });
    if (it == run->active.end()) continue;
    if (what == action::retry) {
      start_next_try(run, commits, it);
    } else if (what == action::interrupted) {
      settle(run, commits, it, fail(kInterruptedError));
    } else {
      drop_try(run, &*it);
      try_result stalled = fail("nothing arrived for " + std::to_string(settings.stall_seconds) + " seconds");
      stalled.transient = true;
      settle(run, commits, it, stalled);
    }
  }
  if (run->events.on_bytes) run->events.on_bytes(run->bytes_done + in_flight_bytes);
  return wait_ms;
}

}  // namespace

std::shared_ptr<transfer_pool> make_transfer_pool(transfer_settings settings) {
  auto pool = std::make_shared<transfer_pool>();
  pool->settings = settings;
  long connections = std::max(1, settings.parallel_transfers);
  pool->in_flight_limit = static_cast<size_t>(connections);
  if (!init_library_once()) {
    pool->error = "the transfer library could not start";
    return pool;
  }
  pool->multi.reset(curl_multi_init());
  if (!pool->multi) {
    pool->error = "the transfer library could not start";
    return pool;
  }
  CURLMcode code = CURLM_OK;
  auto set = [&](CURLMoption option, long value) {
    if (code == CURLM_OK) code = curl_multi_setopt(pool->multi.get(), option, value);
  };
  set(CURLMOPT_MAX_HOST_CONNECTIONS, connections);
  set(CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
  set(CURLMOPT_MAXCONNECTS, connections);
  set(CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  set(CURLMOPT_MAX_CONCURRENT_STREAMS, static_cast<long>(std::max(1, settings.http2_streams)));
  if (code != CURLM_OK)
    pool->error = std::string("the transfer library could not be set up: ") + curl_multi_strerror(code);
  return pool;
}

void run_fetches(std::shared_ptr<transfer_pool> pool, std::vector<fetch_request> requests,
                 fetch_events events) {
  batch run(pool.get());
  run.requests = std::move(requests);
  run.events = std::move(events);
  run.first_failure = run.requests.size();
  // Partial downloads of files this batch still wants are resumed; any other
  // partial beside them is of content no index asks for any more.
  for (const fetch_request& request : run.requests)
    if (request.expected.known && !request.path.empty()) {
      run.wanted_partials.insert(get_partial_path(request.path, request.expected.sha256));
      for (const patch_offer& offer : request.patches)
        run.wanted_partials.insert(get_partial_path(request.path, offer.expected.sha256));
    }
  // Declared after `run`, so its thread is joined before the fetches go.
  commit_queue commits([multi = pool->multi.get()] {
    // A wake-up that fails costs at most one poll's timeout.
    if (multi && curl_multi_wakeup(multi) != CURLM_OK) return;
  });

  for (;;) {
    while (has_room(run, &commits)) start_fetch(&run, &commits, run.next++);
    if (run.active.empty()) break;
    if (!perform(&run, &commits)) break;
    settle_finished_tries(&run, &commits);
    report_committed(&run, &commits);
    long wait_ms = act_on_time(&run, &commits);
    // A fetch that ended leaves room for the next: start it before waiting.
    if (!run.active.empty() && !has_room(run, &commits)) {
      CURLMcode code = curl_multi_poll(pool->multi.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr);
      if (code != CURLM_OK && pool->error.empty())
        pool->error = std::string("the transfer library failed: ") + curl_multi_strerror(code);
    }
  }

  // Only an interrupt or a broken pool leaves fetches unstarted with none
  // failed; the first of them stands for them all.
  if (run.first_failure == run.requests.size() && run.next < run.requests.size()) {
    std::string error = pool->error.empty() ? kInterruptedError : pool->error;
    report(&run, run.next, fail(error), "");
  }
}
