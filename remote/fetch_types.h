// What the transfers from the update server share: how a fetch ended and
// who can mend a failure, the settings of every transfer, what a fetch asks
// for, and the steps by which the run fetches. Includes nothing of remote/,
// so that every file of it can build on these.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "result.h"

// How one transfer ended.
//   arrived: a 2xx answer whose body is not an error page.
//   absent:  the server lacks it (404 and the other plain 4xx answers, or a
//            body that is an error page); callers skip it silently.
//   failed:  it could not be had (transport errors, refused credentials
//            (401, 403), redirects, overload, server errors); `error` says
//            why.
enum class transfer_outcome { arrived, absent, failed };

// Who can mend a failure.
//   run_again:       the player, by running the updater again (a broken
//                    connection, a busy server, a full disk);
//   run_again_later: the player, once the operator has put the whole
//                    version on the server;
//   tell_operator:   only the game's operator (credentials refused, a
//                    version the operator's key does not vouch for, files
//                    that do not match their index).
enum class fault_remedy { run_again, run_again_later, tell_operator };

// How a step of the run that can fail ended, for results that carry more
// than a value: ok, or why not and who can mend that. A failure is made
// from fail(why), with its remedy where it is not run_again.
struct mendable_result {
  mendable_result() = default;  // ok
  // A failure saying `failed.why`, which `remedy` can mend.
  mendable_result(failure failed, fault_remedy remedy = fault_remedy::run_again)
      : ok(false), error(std::move(failed.why)), remedy(remedy) {}

  bool ok = true;
  std::string error;                              // why it failed
  fault_remedy remedy = fault_remedy::run_again;  // who can mend a failure
};

// What one fetch came to: its outcome, the body of a fetch into memory (also
// when absent), and why it failed or was absent and who can mend that.
struct fetch_result {
  transfer_outcome outcome = transfer_outcome::failed;
  std::string body;
  std::string error;
  fault_remedy remedy = fault_remedy::run_again;
};

// What every transfer needs: credentials and the limits that keep a transfer
// from hanging or filling memory.
struct transfer_settings {
  std::string user;
  std::string password;
  long connect_timeout_seconds = 15;
  long stall_seconds = 30;  // a transfer receiving nothing this long fails
  size_t text_limit_bytes = 4u << 20;
  int attempts = 3;         // for transient failures only
  long retry_pause_ms = 2000;  // before the second try; doubled for each later one
  long retry_after_limit_seconds = 120;  // the longest wait a Retry-After may ask for
  int parallel_transfers = 4;  // files in flight at once, each on a connection of its own
  // Files in flight at once on one HTTP/2 connection, at most: the server's
  // announced limit of streams decides how many of them run at once.
  int http2_streams = 100;
  std::string ca_file;         // certificates to trust for https; empty: the system's
};

// The outcome of an HTTP status: 2xx arrived, plain 4xx absent, the rest
// (refused credentials among them) failed. The error-page check on the body
// is separate.
transfer_outcome classify_status(long status);

// How long to wait before try number `tries` + 1 after a transient failure:
// what the server's Retry-After asked for (`retry_after_seconds`, 0 when it
// said nothing), capped at the settings' limit; otherwise the retry pause
// doubled for each earlier retry, scaled by `jitter` (0 to 1) between half and
// the whole of it, so that many players do not retry in lockstep.
long compute_retry_pause_ms(int tries, long retry_after_seconds, transfer_settings settings,
                            double jitter);

// What a file must be, where the version's index says so.
struct content_check {
  bool known = false;  // false: anything that arrives will do
  std::string sha256;  // lower-case hex
  long long size = 0;
};

// What a player is told of a body of `size` bytes with `sha256` that is not
// what `expected` says.
std::string describe_mismatch(long long size, std::string sha256, content_check expected);

// A patch the server offers for a file: fetched from `url` and checked
// against `expected` in place of the whole file when the target holds the
// copy whose SHA-256 is `base_sha256`.
struct patch_offer {
  std::string url;
  std::string base_sha256;  // lower-case hex
  content_check expected;   // the patch itself
};

// One fetch: `url` into memory when `path` is empty, otherwise into the file
// `path` through a temporary beside it, which replaces `path` only when the
// answer arrived. With a known `expected`, a target that already holds it is
// not fetched, and what arrives must match it (a mismatch fails, and is tried
// again like a transient failure); a target that holds the base of one of
// `patches` gets that patch applied instead, and the whole file only when
// anything on that road fails. `folders` are made, outermost first, before
// the file is first written.
struct fetch_request {
  std::string url;
  std::string path;
  content_check expected;
  std::vector<std::string> folders;
  std::vector<patch_offer> patches;
};

// What a batch of fetches reports while it runs, on the caller's thread.
struct fetch_events {
  std::function<void(size_t index)> on_start;  // before fetch `index` is first tried; may be empty
  std::function<void(size_t index, fetch_result result)> on_done;
  std::function<void(long long bytes)> on_bytes;  // body bytes received so far; may be empty
  std::function<void(std::string text)> on_warning;  // e.g. stale files left; may be empty
};

// The ways the updater fetches, as steps that tests can replace.
using fetch_text_step = std::function<fetch_result(std::string url)>;
// Fetches a batch: starts the fetches in order, several at once, never two
// into one destination at once. Every fetch started ends with on_done, except
// that once one fails, no further fetch starts and those after it in the
// batch are abandoned without on_done (their temporaries removed), while
// those before it run to their end.
using fetch_files_step = std::function<void(std::vector<fetch_request> fetches, fetch_events events)>;
// Fetches `urls` ahead, together, so that fetch_text later answers them at
// once; may do nothing.
using prefetch_texts_step = std::function<void(std::vector<std::string> urls)>;
// Has `urls` fetched after the files of the next batch, in the same round
// trips, so that fetch_text later answers them at once; may do nothing.
using queue_texts_step = std::function<void(std::vector<std::string> urls)>;

// The steps of a run; make_remote_steps gives the real ones.
struct remote_steps {
  fetch_text_step fetch_text;
  fetch_files_step fetch_files;
  prefetch_texts_step prefetch_texts;  // may be empty
  queue_texts_step queue_texts;        // may be empty
};

// A short text for an outcome, e.g. "arrived".
std::string describe_outcome(transfer_outcome outcome);
