// One try of one fetch: its libcurl handle set up, and what the try came to
// once libcurl ended it.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <utility>

#include "body_sink.h"
#include "curl_handles.h"
#include "fetch_types.h"
#include "result.h"

// The text a fetch ended by an interrupt fails with.
extern const char kInterruptedError[];

// One try while it is in flight, and what the fetch keeps between tries.
struct transfer_try {
  curl_ptr easy;
  body_sink sink;
  char error_buffer[CURL_ERROR_SIZE] = "";
  curl_off_t received = 0;
  std::chrono::steady_clock::time_point last_arrival;  // when body bytes last arrived
  int tries = 0;
};

// What a try came to.
struct try_result {
  try_result() = default;  // failed, for no reason yet
  // A failed try saying `failed.why`, not worth trying again.
  try_result(failure failed) : error(std::move(failed.why)) {}

  transfer_outcome outcome = transfer_outcome::failed;
  bool transient = false;        // worth trying again
  long retry_after_seconds = 0;  // what a busy server asked for; 0: nothing
  bool multiplexed = false;      // the answer came over HTTP/2
  std::string error;
  fault_remedy remedy = fault_remedy::run_again;  // who can mend a failure
};

// Readies the next try of `request` in `state`: a new sink and a new libcurl
// handle with every option set, not yet added to a multi handle. Returns why
// it could not be readied.
[[nodiscard]] std::string start_try(const transfer_settings& settings,
                                    const fetch_request& request, transfer_try* state);

// What the try in `state`, which libcurl ended with `code`, came to. Its file
// stays with the sink when it arrived, and is let go of otherwise.
try_result finish_try(const transfer_settings& settings, const fetch_request& request,
                      transfer_try* state, CURLcode code);

// True when a try that libcurl ended with `code` is worth trying again.
bool is_transient_code(CURLcode code);
