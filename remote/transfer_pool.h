// Transfers that share connections: one libcurl multi handle keeps them open
// for a whole run and carries several transfers at once, on connections of
// their own over HTTP/1.1 or as streams of one HTTP/2 connection over TLS.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transfer.h"

// A fetch into the file `path`, or into memory when `path` is empty.
struct transfer_job {
  std::string url;
  std::string path;
  content_check expected;  // as in file_fetch
};

// What a batch of jobs reports; on_done gets the body of a job into memory.
struct job_events {
  std::function<void(size_t index)> on_start;
  std::function<void(size_t index, text_result result)> on_done;
  std::function<void(long long bytes)> on_bytes;  // may be empty
};

struct transfer_pool;

// A pool for `settings`, its connections kept open between batches.
std::shared_ptr<transfer_pool> make_transfer_pool(transfer_settings settings);

// Runs `jobs` on `pool` under the rules of fetch_files_step: in order, up to
// the settings' parallel transfers at once (HTTP/2 streams once the server
// multiplexes), one destination at a time, each retried as get_file retries,
// nothing new after the first failure. Returns when every job has ended or
// been abandoned; an interrupt ends the jobs in flight as failures.
void run_transfer_jobs(std::shared_ptr<transfer_pool> pool, std::vector<transfer_job> jobs,
                       job_events events);
