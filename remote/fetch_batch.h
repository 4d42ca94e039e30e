// One batch of fetches on a transfer pool while it runs, and the road of
// each fetch in it: readied, tried, retried, fetched as a patch or whole,
// handed to the commit queue, reported. The pool's loop (transfer_pool.cc)
// moves them on; only remote/ includes this.
#pragma once

#include <chrono>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "commit_queue.h"
#include "curl_handles.h"
#include "fetch_types.h"
#include "stale_files.h"
#include "transfer_try.h"

// The connections a run's batches share, and what they learned of the server.
struct transfer_pool {
  transfer_settings settings;
  multi_ptr multi;
  size_t in_flight_limit = 1;
  bool multiplexing = false;  // an answer came over HTTP/2: one connection carries them all
  std::string error;  // why the pool cannot transfer anything
  stale_sweep sweep;  // the folders swept in the pool's life: the run's
};

// One fetch in flight, waiting to be tried again, or going into place.
struct active_fetch {
  size_t index = 0;
  transfer_try attempt;
  bool patching = false;    // fetching `patch` in place of the whole file
  fetch_request patch;      // the patch's fetch, into the target's folder
  bool on_multi = false;    // its handle is added to the pool's
  bool waiting = false;     // between two tries
  bool committing = false;  // arrived, on its way into place
  std::chrono::steady_clock::time_point due;  // when a waiting fetch is tried again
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
const fetch_request& get_current_request(const batch& run, const active_fetch& fetch);

// Takes a try's handle off the pool. A pool that cannot let go of a handle is
// broken: nothing new starts on it.
void detach(batch* run, active_fetch* fetch);

// Ends a try that will not be finished: its handle goes, its file is let go.
void drop_try(batch* run, active_fetch* fetch);

// Reports fetch `index`. A failure abandons every fetch after it: none of
// them can be the one reported.
void report(batch* run, size_t index, try_result result, std::string body);

// Gives up the patch of the fetch at `it` and starts on the whole file, with
// tries of its own; what the patch's tries received still counts.
void fetch_whole_instead(batch* run, commit_queue* commits, fetch_iterator it);

// Ends a try of the fetch at `it`: it waits to be tried again, goes into
// place, or is reported. A patch that did not arrive is given up at once.
void settle(batch* run, commit_queue* commits, fetch_iterator it, try_result result);

// Starts the next try of the fetch at `it`, or settles it as failed.
void start_next_try(batch* run, commit_queue* commits, fetch_iterator it);

// Readies the target of fetch `index` and starts its first try, unless the
// file is already what the index says it must be; a target that holds the
// base of a patch gets the patch.
void start_fetch(batch* run, commit_queue* commits, size_t index);
