// Transfers that share connections: one libcurl multi handle keeps them open
// for a whole run and carries several transfers at once, on connections of
// their own over HTTP/1.1 or as streams of one HTTP/2 connection over TLS.
#pragma once

#include <memory>
#include <vector>

#include "fetch_types.h"

struct transfer_pool;

// A pool for `settings`, its connections kept open between batches.
std::shared_ptr<transfer_pool> make_transfer_pool(transfer_settings settings);

// Runs `requests` on `pool` under the rules of fetch_files_step: in order, up
// to the settings' parallel transfers at once (HTTP/2 streams once the server
// multiplexes), one destination at a time, each retried as get_file retries,
// nothing new after the first failure. Before a file is first written, its
// folders are made and what an earlier run left beside it is swept away (once
// a folder in the pool's life), keeping the partial downloads the batch
// wants. Returns when every fetch has ended or been abandoned; an interrupt
// ends the fetches in flight as failures.
void run_fetches(std::shared_ptr<transfer_pool> pool, std::vector<fetch_request> requests,
                 fetch_events events);
