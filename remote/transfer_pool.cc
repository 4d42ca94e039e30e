#include "transfer_pool.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <list>
#include <random>
#include <set>

#include "commit_queue.h"
#include "curl_handles.h"
#include "installed_file.h"
#include "interrupt.h"
#include "stale_files.h"
#include "transfer_try.h"

struct transfer_pool {
  transfer_settings settings;
  multi_ptr multi;
  size_t in_flight_limit = 1;
  bool multiplexing = false;  // an answer came over HTTP/2: one connection carries them all
  std::string error;  // why the pool cannot transfer anything
  stale_sweep sweep;  // the folders swept in the pool's life: the run's
};

namespace {

using steady = std::chrono::steady_clock;

// How many bytes of bodies may wait for the commit thread before no new
// transfer starts.
const size_t kCommitBacklogBytes = 16u << 20;

// The longest the loop sleeps, so that an interrupt or a stall is seen soon.
const long kPollMilliseconds = 100;

// One fetch in flight, waiting to be tried again, or going into place.
struct active_fetch {
  size_t index = 0;
  transfer_try attempt;
  bool patching = false;         // fetching `patch` in place of the whole file
  fetch_request patch;           // the patch's fetch, into the target's folder
  bool on_multi = false;    // its handle is added to the pool's
  bool waiting = false;     // between two tries
  bool committing = false;  // arrived, on its way into place
  steady::time_point due;   // when a waiting fetch is tried again
};

// A batch of fetches while it runs. Fetches are never moved once in
// `active`: libcurl holds pointers to them.
struct batch {
  explicit batch(transfer_pool* pool) : pool(pool) {}
  ~batch() {
    // Every way out of run_fetches, an exception's included, leaves no
    // handle of this batch in the pool.
    for (active_fetch& fetch : active)
      if (fetch.on_multi) curl_multi_remove_handle(pool->multi.get(), fetch.attempt.easy.get());
  }
  transfer_pool* pool;
  std::vector<fetch_request> requests;
  fetch_events events;
  std::set<std::string> wanted_partials;
  std::list<active_fetch> active;
  size_t next = 0;
  size_t first_failure = 0;  // requests.size() while none failed
  long long bytes_done = 0;
};

using fetch_iterator = std::list<active_fetch>::iterator;

// What the fetch's current try asks for: its patch, or the file itself.
const fetch_request& get_current_request(const batch& run, const active_fetch& fetch) {
  return fetch.patching ? fetch.patch : run.requests[fetch.index];
}

double draw_jitter() {
  static std::mt19937 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

bool init_library_once() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// Takes a try's handle off the pool. A pool that cannot let go of a handle is
// broken: nothing new starts on it.
void detach(batch* run, active_fetch* fetch) {
  if (!fetch->on_multi) return;
  fetch->on_multi = false;
  CURLMcode code = curl_multi_remove_handle(run->pool->multi.get(), fetch->attempt.easy.get());
  if (code != CURLM_OK && run->pool->error.empty())
    run->pool->error = std::string("the transfer library failed: ") + curl_multi_strerror(code);
}

// Ends a try that will not be finished: its handle goes, its file is let go.
void drop_try(batch* run, active_fetch* fetch) {
  detach(run, fetch);
  fetch->attempt.easy.reset();
  release_sink_file(&fetch->attempt.sink);
}

// Reports fetch `index`. A failure abandons every fetch after it: none of
// them can be the one reported.
void report(batch* run, size_t index, try_result result, std::string body) {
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

void start_next_try(batch* run, commit_queue* commits, fetch_iterator it);

// Gives up the patch of the fetch at `it` and starts on the whole file, with
// tries of its own; what the patch's tries received still counts.
void fetch_whole_instead(batch* run, commit_queue* commits, fetch_iterator it) {
  run->bytes_done += it->attempt.received;
  drop_try(run, &*it);
  it->patching = false;
  it->committing = false;
  it->attempt = transfer_try();
  start_next_try(run, commits, it);
}

// Ends a try of the fetch at `it`: it waits to be tried again, goes into
// place, or is reported. A patch that did not arrive is given up at once.
void settle(batch* run, commit_queue* commits, fetch_iterator it, try_result result) {
  const transfer_settings& settings = run->pool->settings;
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
  size_t index = it->index;
  std::string body = std::move(it->attempt.sink.text);
  run->bytes_done += it->attempt.received;
  run->active.erase(it);
  report(run, index, result, std::move(body));
}

// Starts the next try of the fetch at `it`, or settles it as failed.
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
  drop_try(run, &*it);
  settle(run, commits, it, fail(error));
}

// Readies the target of fetch `index` and starts its first try, unless the
// file is already what the index says it must be; a target that holds the
// base of a patch gets the patch.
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
  if (target.base >= 0) {
    const patch_offer& offer = request.patches[static_cast<size_t>(target.base)];
    it->patching = true;
    it->patch.url = offer.url;
    it->patch.path = request.path;
    it->patch.expected = offer.expected;
  }
  start_next_try(run, commits, it);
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
