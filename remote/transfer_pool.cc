#include "transfer_pool.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <list>
#include <mutex>
#include <random>
#include <thread>

#include "content_hash.h"
#include "error_page.h"
#include "interrupt.h"
#include "platform.h"
#include "replace_file.h"

namespace {

using steady = std::chrono::steady_clock;

const char kInterruptedError[] = "the updater was interrupted";

// Large enough that a fast link fills the disk in few, large writes; small
// enough that dozens of streams in flight stay within a few MiB.
const long kReceiveBufferBytes = 256 * 1024;

// The largest file body kept in memory until it is written out; dozens in
// flight stay within a few MiB.
const curl_off_t kInMemoryBodyBytes = 256 * 1024;

// How many bytes of bodies may wait for the commit thread before no new
// transfer starts.
const size_t kCommitBacklogBytes = 16u << 20;

// How much of a file is written between two starts of writeback.
const size_t kWritebackBytes = 16u << 20;

// The longest the loop sleeps, so that an interrupt or a stall is seen soon.
const long kPollMilliseconds = 100;

struct curl_deleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using curl_ptr = std::unique_ptr<CURL, curl_deleter>;

struct multi_deleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using multi_ptr = std::unique_ptr<CURLM, multi_deleter>;

size_t signature_length() { return kErrorPageSignatureBytes; }

// Where a body goes while it arrives. A file's body of known, small size
// stays in memory and is written out by the commit thread, so the transfer
// thread never waits on the disk for it; a larger one goes to a temporary
// beside the target as it arrives, only its first bytes kept for the
// error-page check.
struct body_sink {
  std::string text;      // jobs into memory, and small files: the body
  size_t limit = 0;
  bool over_limit = false;
  CURL* easy = nullptr;
  std::string target;    // jobs into a file: where it goes
  temp_file* temp = nullptr;
  bool placed = false;   // in memory or in the temporary: decided
  std::string head;
  int write_errno = 0;   // why writing the file failed
  std::string open_error;  // why the temporary could not be made
  size_t unflushed = 0;  // bytes written since writeback last started
  bool hashing = false;  // the index says what the body must be
  content_hasher hasher;
  long long body_bytes = 0;  // with a resumed partial, what it held counts
  // A large file the index describes goes to its partial download, kept
  // when the try fails, and asks only for what the partial lacks.
  bool partial = false;
  long long resume_from = 0;      // bytes asked to be skipped; 0: the whole body
  long long range_start = -1;     // where the answer's Content-Range starts
  bool status_checked = false;    // the answer's status was looked at
  bool ignoring_body = false;     // an answer that is not the file: nothing of it is kept
  bool range_mismatch = false;    // the server sent another part than asked for
};

// Counts a piece of a file's body and adds it to its hash.
void note_body(body_sink* sink, const char* data, size_t size) {
  sink->body_bytes += static_cast<long long>(size);
  if (sink->hashing) add_to_hash(sink->hasher, data, size);
}

size_t write_text(char* ptr, size_t size, size_t nmemb, void* userdata) {
  body_sink* sink = static_cast<body_sink*>(userdata);
  size_t bytes = size * nmemb;
  if (sink->text.size() + bytes > sink->limit) {
    sink->over_limit = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  sink->text.append(ptr, bytes);
  return bytes;
}

// Writes all of `data` to `file`; returns 0, or the errno of the write that
// could not go on.
int write_all(FILE* file, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // In pieces the size a transfer hands over: Windows' C library gives the
    // right reason (a full disk) only for a write that wrote nothing, and a
    // short write that gives none is tried again for the rest.
    size_t piece = std::min<size_t>(data.size() - done, 16 * 1024);
    errno = 0;
    size_t written = fwrite(data.data() + done, 1, piece, file);
    done += written;
    if (written == piece) continue;
    if (errno != 0) return errno;
    if (written == 0) return EIO;
  }
  return 0;
}

// Moves a file's body from memory to a new temporary; false when the
// temporary cannot be made.
bool open_temporary(body_sink* sink) {
  *sink->temp = create_temp_beside(sink->target);
  if (!sink->temp->file) {
    sink->open_error = sink->temp->error;
    return false;
  }
  int error_number = write_all(sink->temp->file.get(), sink->text);
  if (error_number != 0) {
    sink->write_errno = error_number;
    return false;
  }
  sink->text.clear();
  sink->text.shrink_to_fit();
  return true;
}

// Writes a piece of a body to the sink's file; returns what libcurl's write
// callback returns: a short count (full disk) makes libcurl end the transfer.
size_t write_to_file(body_sink* sink, const char* ptr, size_t size, size_t nmemb) {
  errno = 0;
  size_t written = fwrite(ptr, size, nmemb, sink->temp->file.get());
  if (written != nmemb && sink->write_errno == 0) sink->write_errno = errno ? errno : EIO;
  sink->unflushed += written * size;
  if (sink->unflushed >= kWritebackBytes) {
    // Writing back while the rest arrives spares the final flush a long wait.
    start_writeback(sink->temp->file.get());
    sink->unflushed = 0;
  }
  return written;
}

size_t write_file_data(char* ptr, size_t size, size_t nmemb, void* userdata) {
  body_sink* sink = static_cast<body_sink*>(userdata);
  size_t bytes = size * nmemb;
  if (sink->head.size() < signature_length())
    sink->head.append(ptr, std::min(signature_length() - sink->head.size(), bytes));
  note_body(sink, ptr, bytes);
  if (!sink->placed) {
    sink->placed = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0 || length > kInMemoryBodyBytes) {
      if (!open_temporary(sink)) return 0;
    }
  }
  if (!sink->temp->file) {
    if (sink->text.size() + bytes <= kInMemoryBodyBytes) {
      sink->text.append(ptr, bytes);
      return bytes;
    }
    if (!open_temporary(sink)) return 0;  // more than the server announced
  }
  return write_to_file(sink, ptr, size, nmemb);
}

// Reads "Content-Range: bytes START-END/SIZE" for a resumed download; a new
// answer's status line forgets what an earlier one said.
size_t note_header(char* buffer, size_t size, size_t nitems, void* userdata) {
  body_sink* sink = static_cast<body_sink*>(userdata);
  size_t bytes = size * nitems;
  std::string lower(buffer, bytes);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.compare(0, 5, "http/") == 0) sink->range_start = -1;
  const char kName[] = "content-range:";
  if (lower.compare(0, sizeof kName - 1, kName) != 0) return bytes;
  size_t at = lower.find("bytes", sizeof kName - 1);
  if (at == std::string::npos) return bytes;
  at = lower.find_first_not_of(" \t", at + 5);
  if (at == std::string::npos) return bytes;
  long long start = 0;
  auto parsed = std::from_chars(lower.data() + at, lower.data() + lower.size(), start);
  if (parsed.ec == std::errc() && parsed.ptr < lower.data() + lower.size() && *parsed.ptr == '-')
    sink->range_start = start;
  return bytes;
}

// Empties the sink's partial download and forgets what it held, so that the
// whole body is taken from the start. Returns why not, or "".
std::string start_partial_over(body_sink* sink) {
  std::string error = restart_partial(sink->temp);
  if (!error.empty()) return "cannot write " + sink->target + ": " + error;
  sink->hasher = start_hash();
  sink->body_bytes = 0;
  sink->resume_from = 0;
  return "";
}

// The body of a large file the index describes, into its partial download.
// A 206 goes on after what the partial holds; a 200 is the whole body, so the
// partial starts over; any other answer is no part of the file.
size_t write_partial_data(char* ptr, size_t size, size_t nmemb, void* userdata) {
  body_sink* sink = static_cast<body_sink*>(userdata);
  size_t bytes = size * nmemb;
  if (!sink->status_checked) {
    sink->status_checked = true;
    long status = 0;
    if (curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    if (status == 206 && sink->resume_from > 0) {
      if (sink->range_start != sink->resume_from) {
        // Not where the partial ends: it cannot be trusted to join up.
        sink->range_mismatch = true;
        restart_partial(sink->temp);
        return 0;
      }
    } else if (status == 200) {
      if (sink->resume_from > 0) {
        sink->open_error = start_partial_over(sink);
        if (!sink->open_error.empty()) return 0;
      }
    } else {
      sink->ignoring_body = true;
    }
  }
  if (sink->ignoring_body) return bytes;
  note_body(sink, ptr, bytes);
  return write_to_file(sink, ptr, size, nmemb);
}

// One job while it is in flight or waits to be tried again.
struct job_state {
  size_t index = 0;
  curl_ptr easy;
  body_sink sink;
  temp_file temp;
  char error_buffer[CURL_ERROR_SIZE] = "";
  curl_off_t received = 0;
  steady::time_point last_arrival;  // when body bytes last arrived
  int tries = 0;
  bool waiting = false;     // between two tries
  bool committing = false;  // arrived, on its way into place
  steady::time_point due;
};

// One try's outcome.
struct attempt_result {
  transfer_outcome outcome = transfer_outcome::failed;
  bool transient = false;        // worth trying again
  long retry_after_seconds = 0;  // what a busy server asked for; 0: nothing
  std::string error;
};

// libcurl's own low-speed check averages over several seconds, so stalls are
// judged by the loop from when body bytes last arrived.
int note_progress(void* userdata, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  if (was_interrupted()) return 1;  // ends the transfer; the loop says why
  job_state* job = static_cast<job_state*>(userdata);
  if (received != job->received) {
    job->received = received;
    job->last_arrival = steady::now();
  }
  return 0;
}

bool is_transient_code(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_WRITE_ERROR:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_FAILED_INIT:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return false;
    default:
      return true;
  }
}

bool is_https(const std::string& url) {
  const char kScheme[] = "https://";
  if (url.size() < sizeof kScheme - 1) return false;
  for (size_t i = 0; i < sizeof kScheme - 1; ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  return true;
}

bool has_http2() {
  static const bool supported = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2) != 0;
  return supported;
}

double draw_jitter() {
  static std::mt19937 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

void init_library_once() {
  static const CURLcode init_code = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)init_code;  // a failure shows as a handle that cannot be created
}

}  // namespace

struct transfer_pool {
  transfer_settings settings;
  multi_ptr multi;
  size_t in_flight_limit = 1;
  std::string error;  // why the pool cannot transfer anything
};

namespace {

// Readies `sink` to write `job`'s file into its partial download and to ask
// only for what the partial lacks. Returns why the partial cannot be used.
std::string open_resumable(const transfer_job& job, body_sink* sink) {
  sink->partial = true;
  sink->placed = true;
  *sink->temp = open_partial(job.path, job.expected.sha256);
  if (!sink->temp->file) return sink->temp->error;
  long long held = 0;
  if (add_file_to_hash(sink->hasher, sink->temp->temp_path, &held) && held < job.expected.size) {
    sink->body_bytes = held;
    sink->resume_from = held;
    return "";
  }
  // Unreadable, or as long as the file or longer: it cannot be the start of
  // what is missing, so the whole body is fetched again.
  return start_partial_over(sink);
}

// Prepares and adds one try of `job`. Returns why it could not start.
std::string start_attempt(transfer_pool& pool, const transfer_job& job, job_state* state) {
  const transfer_settings& settings = pool.settings;
  ++state->tries;
  state->sink = body_sink();
  state->received = 0;
  state->last_arrival = steady::now();
  state->error_buffer[0] = '\0';
  state->temp = temp_file();
  state->easy.reset(curl_easy_init());
  if (!state->easy) return "the transfer library could not start a transfer";
  CURL* easy = state->easy.get();
  state->sink.easy = easy;
  if (!job.path.empty()) {
    state->sink.target = job.path;
    state->sink.temp = &state->temp;
    state->sink.hashing = job.expected.known;
    if (job.expected.known) state->sink.hasher = start_hash();
    if (job.expected.known && job.expected.size > kInMemoryBodyBytes) {
      std::string error = open_resumable(job, &state->sink);
      if (!error.empty()) return error;
    }
  } else {
    state->sink.limit = settings.text_limit_bytes;
  }
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_PRIVATE, static_cast<void*>(state));
  set(CURLOPT_ERRORBUFFER, state->error_buffer);
  set(CURLOPT_USERNAME, settings.user.c_str());
  set(CURLOPT_PASSWORD, settings.password.c_str());
  set(CURLOPT_URL, job.url.c_str());
  set(CURLOPT_DEFAULT_PROTOCOL, "http");
#if LIBCURL_VERSION_NUM >= 0x075500
  set(CURLOPT_PROTOCOLS_STR, "http,https");
#else
  set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_seconds);
  // Plain HTTP stays HTTP/1.1 with no upgrade offer; over TLS, HTTP/2 is
  // asked for and transfers wait to share its connection.
  if (is_https(job.url) && has_http2()) {
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(CURLOPT_PIPEWAIT, 1L);
  } else {
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
  if (!settings.ca_file.empty()) set(CURLOPT_CAINFO, settings.ca_file.c_str());
  set(CURLOPT_XFERINFOFUNCTION, note_progress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(state));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_USERAGENT, "korvanth-updater");
  set(CURLOPT_WRITEDATA, static_cast<void*>(&state->sink));
  if (state->sink.partial) {
    set(CURLOPT_WRITEFUNCTION, write_partial_data);
    set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    set(CURLOPT_HEADERFUNCTION, note_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&state->sink));
    if (state->sink.resume_from > 0)
      set(CURLOPT_RANGE, (std::to_string(state->sink.resume_from) + "-").c_str());
  } else if (job.path.empty()) {
    set(CURLOPT_WRITEFUNCTION, write_text);
  } else {
    set(CURLOPT_WRITEFUNCTION, write_file_data);
    set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  }
  if (code != CURLE_OK)
    return std::string("the transfer could not be set up: ") + curl_easy_strerror(code);
  CURLMcode added = curl_multi_add_handle(pool.multi.get(), easy);
  if (added != CURLM_OK)
    return std::string("the transfer could not be started: ") + curl_multi_strerror(added);
  return "";
}

// Takes a try's handle off the pool, its temporary kept for finish_attempt.
void detach(transfer_pool& pool, job_state* state) {
  if (!state->easy) return;
  curl_multi_remove_handle(pool.multi.get(), state->easy.get());
}

// Ends a try that will not be finished: its handle and its temporary go.
// Lets go of the file of a try that did not arrive: a partial download is
// kept for the next try, a temporary removed.
void release_temp(job_state* state) {
  if (!state->temp.file) return;
  if (state->sink.partial)
    keep_partial(std::move(state->temp));
  else
    discard_temp_file(std::move(state->temp));
}

void drop_try(transfer_pool& pool, job_state* state) {
  detach(pool, state);
  state->easy.reset();
  release_temp(state);
}

// What a try that libcurl ended with `code` came to. The temporary of a job
// into a file is discarded unless the file arrived.
attempt_result finish_attempt(transfer_pool& pool, const transfer_job& job, job_state* state,
                              CURLcode code) {
  const transfer_settings& settings = pool.settings;
  CURL* easy = state->easy.get();
  attempt_result result;
  if (state->sink.over_limit) {
    result.error = "the answer is larger than " + std::to_string(settings.text_limit_bytes) + " bytes";
  } else if (was_interrupted()) {
    result.error = kInterruptedError;
  } else if (!state->sink.open_error.empty()) {
    result.error = state->sink.open_error;
  } else if (state->sink.range_mismatch) {
    result.transient = true;
    result.error = "the server sent another part of the file than the updater asked for";
  } else if (code == CURLE_WRITE_ERROR && state->sink.write_errno != 0) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    result.error = describe_write_failure(job.path, state->sink.write_errno, length);
  } else if (code != CURLE_OK) {
    result.transient = is_transient_code(code);
    result.error = state->error_buffer[0] ? state->error_buffer : curl_easy_strerror(code);
    if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE)
      result.error = "the server's certificate could not be verified, so nothing was fetched (" +
                     result.error + ")";
  } else {
    long status = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    result.outcome = classify_status(status);
    if (status == 416 && state->sink.resume_from > 0) {
      // The server's file ends before the partial does: start over.
      restart_partial(&state->temp);
      result.outcome = transfer_outcome::failed;
    }
    const std::string& head = job.path.empty() ? state->sink.text : state->sink.head;
    if (result.outcome == transfer_outcome::failed) {
      result.transient = status == 408 || status == 416 || status == 429 || status >= 500;
      result.error = "the server answered with HTTP status " + std::to_string(status);
      curl_off_t retry_after = 0;
      if ((status == 429 || status == 503) &&
          curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK && retry_after > 0)
        result.retry_after_seconds = static_cast<long>(retry_after);
    } else if (result.outcome == transfer_outcome::absent) {
      result.error = "the server answered with HTTP status " + std::to_string(status);
    } else if (job.expected.known) {
      // The index says the file is there, so an error page is no answer.
      std::string sha256 = finish_hash(state->sink.hasher);
      if (state->sink.body_bytes != job.expected.size || sha256 != job.expected.sha256) {
        result.outcome = transfer_outcome::failed;
        result.transient = true;
        result.error = describe_mismatch(state->sink.body_bytes, sha256, job.expected);
        // What it holds is wrong somewhere: the next try starts from nothing.
        if (state->sink.partial) restart_partial(&state->temp);
      }
    } else if (looks_like_error_page(head)) {
      result.outcome = transfer_outcome::absent;
      result.error = "the server answered with an error page";
    }
    long version = 0;
    if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
        version == CURL_HTTP_VERSION_2_0)
      pool.in_flight_limit = std::max<size_t>(pool.in_flight_limit, std::max(1, settings.http2_streams));
  }
  state->easy.reset();
  // An arrived file keeps its temporary or its body, for the commit; a
  // partial download keeps what it holds for the next try.
  if (!job.path.empty() && result.outcome != transfer_outcome::arrived) release_temp(state);
  return result;
}

// One arrived file on its way into place: in its temporary, or still in
// memory when `temp` has no file.
struct commit_task {
  size_t index = 0;  // the job's
  temp_file temp;
  std::string target;
  std::string body;
};

// Flushes arrived files to disk and renames them into place on a thread of
// its own, so that the transfers go on while the disk catches up.
struct commit_worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<commit_task> waiting;
  std::vector<std::pair<size_t, std::string>> ended;  // job index, error
  size_t waiting_bytes = 0;  // of bodies in memory
  bool closing = false;
  CURLM* multi = nullptr;  // woken when a commit ends
  std::thread thread;
};

// Writes a body held in memory to a new temporary beside its target.
std::string write_out(commit_task* task) {
  if (task->temp.file) return "";
  task->temp = create_temp_beside(task->target);
  if (!task->temp.file) return task->temp.error;
  int error_number = write_all(task->temp.file.get(), task->body);
  if (error_number == 0 && fflush(task->temp.file.get()) != 0) error_number = errno ? errno : EIO;
  if (error_number == 0) return "";
  std::string error = describe_write_failure(task->target, error_number,
                                             static_cast<long long>(task->body.size()));
  discard_temp_file(std::move(task->temp));
  return error;
}

void run_commits(commit_worker* worker) {
  std::unique_lock<std::mutex> lock(worker->mutex);
  for (;;) {
    worker->wake.wait(lock, [&] { return worker->closing || !worker->waiting.empty(); });
    if (worker->waiting.empty()) return;
    // What arrived while the last group was being committed goes as one
    // group, so the disk's flushes are shared.
    std::vector<commit_task> tasks(std::make_move_iterator(worker->waiting.begin()),
                                   std::make_move_iterator(worker->waiting.end()));
    worker->waiting.clear();
    lock.unlock();
    std::vector<std::string> errors(tasks.size());
    std::vector<temp_file> temps;
    std::vector<size_t> committed;  // by temp: its task
    size_t bytes = 0;
    for (size_t i = 0; i < tasks.size(); ++i) {
      bytes += tasks[i].body.size();
      errors[i] = write_out(&tasks[i]);
      if (!errors[i].empty()) continue;
      temps.push_back(std::move(tasks[i].temp));
      committed.push_back(i);
    }
    std::vector<std::string> commit_errors = commit_temp_files(std::move(temps));
    for (size_t k = 0; k < committed.size(); ++k) errors[committed[k]] = commit_errors[k];
    lock.lock();
    worker->waiting_bytes -= bytes;
    for (size_t i = 0; i < tasks.size(); ++i) worker->ended.push_back({tasks[i].index, errors[i]});
    curl_multi_wakeup(worker->multi);
  }
}

void hand_over(commit_worker* worker, commit_task task) {
  std::lock_guard<std::mutex> lock(worker->mutex);
  if (!worker->thread.joinable()) worker->thread = std::thread(run_commits, worker);
  worker->waiting_bytes += task.body.size();
  worker->waiting.push_back(std::move(task));
  worker->wake.notify_one();
}

std::vector<std::pair<size_t, std::string>> take_ended(commit_worker* worker) {
  std::lock_guard<std::mutex> lock(worker->mutex);
  return std::move(worker->ended);
}

bool has_backlog(commit_worker* worker) {
  std::lock_guard<std::mutex> lock(worker->mutex);
  return worker->waiting_bytes > kCommitBacklogBytes;
}

// Waits for every commit handed over, then ends the thread.
void close_worker(commit_worker* worker) {
  {
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->closing = true;
    worker->wake.notify_one();
  }
  if (worker->thread.joinable()) worker->thread.join();
}

// True when the file `path` already holds what `expected` says.
bool holds_expected(const std::string& path, const content_check& expected) {
  std::string sha256;
  long long size = 0;
  return hash_file(path, &sha256, &size) && size == expected.size && sha256 == expected.sha256;
}

attempt_result make_failure(std::string error, bool transient) {
  attempt_result result;
  result.error = error;
  result.transient = transient;
  return result;
}

}  // namespace

std::shared_ptr<transfer_pool> make_transfer_pool(transfer_settings settings) {
  init_library_once();
  auto pool = std::make_shared<transfer_pool>();
  pool->settings = settings;
  long connections = std::max(1, settings.parallel_transfers);
  pool->in_flight_limit = static_cast<size_t>(connections);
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

void run_transfer_jobs(std::shared_ptr<transfer_pool> pool, std::vector<transfer_job> jobs,
                       job_events events) {
  const transfer_settings& settings = pool->settings;
  std::list<job_state> active;  // in flight or waiting; never moved once in
  size_t next = 0;
  size_t first_failure = jobs.size();
  long long bytes_done = 0;

  commit_worker worker;
  worker.multi = pool->multi.get();
  auto report = [&](size_t index, attempt_result result, std::string body) {
    text_result done;
    done.outcome = result.outcome;
    done.error = result.error;
    done.body = std::move(body);
    if (done.outcome == transfer_outcome::failed && index < first_failure) {
      first_failure = index;
      // Fetches after the failure cannot be the one reported: abandon them.
      for (auto it = active.begin(); it != active.end();) {
        if (it->index <= index) {
          ++it;
          continue;
        }
        drop_try(*pool, &*it);
        it = active.erase(it);
      }
    }
    events.on_done(index, done);
  };
  // Ends a try of the job at `it`: waits to try again or reports it.
  auto settle = [&](std::list<job_state>::iterator it, attempt_result result) {
    if (result.outcome == transfer_outcome::failed && result.transient &&
        it->tries < settings.attempts && !was_interrupted()) {
      it->waiting = true;
      it->due = steady::now() + std::chrono::milliseconds(compute_retry_pause_ms(
                                    it->tries, result.retry_after_seconds, settings, draw_jitter()));
      return;
    }
    if (result.outcome == transfer_outcome::arrived && !jobs[it->index].path.empty()) {
      it->committing = true;
      commit_task task;
      task.index = it->index;
      task.temp = std::move(it->temp);
      task.target = jobs[it->index].path;
      task.body = std::move(it->sink.text);
      hand_over(&worker, std::move(task));
      return;
    }
    size_t index = it->index;
    std::string body = std::move(it->sink.text);
    bytes_done += it->received;
    active.erase(it);
    report(index, result, std::move(body));
  };
  auto count_on_network = [&] {
    size_t count = 0;
    for (const job_state& state : active) count += state.committing ? 0 : 1;
    return count;
  };
  auto is_busy = [&](const std::string& path) {
    if (path.empty()) return false;
    for (const job_state& state : active)
      if (jobs[state.index].path == path) return true;
    return false;
  };

  for (;;) {
    while (pool->error.empty() && first_failure == jobs.size() && !was_interrupted() &&
           next < jobs.size() && count_on_network() < pool->in_flight_limit && !is_busy(jobs[next].path) &&
           !has_backlog(&worker)) {
      size_t index = next++;
      if (events.on_start) events.on_start(index);
      if (jobs[index].expected.known && !jobs[index].path.empty() &&
          holds_expected(jobs[index].path, jobs[index].expected)) {
        attempt_result already;
        already.outcome = transfer_outcome::arrived;
        report(index, already, "");
        continue;
      }
      active.emplace_back();
      auto it = std::prev(active.end());
      it->index = index;
      std::string error = start_attempt(*pool, jobs[index], &*it);
      if (!error.empty()) {
        drop_try(*pool, &*it);
        settle(it, make_failure(error, false));
      }
    }
    if (active.empty()) break;

    int running = 0;
    CURLMcode code = curl_multi_perform(pool->multi.get(), &running);
    if (code != CURLM_OK) {
      std::string error = std::string("the transfer library failed: ") + curl_multi_strerror(code);
      while (!active.empty()) {
        auto it = active.begin();
        drop_try(*pool, &*it);
        settle(it, make_failure(error, false));
      }
      break;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(pool->multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* owner = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
      CURLcode result = message->data.result;
      auto it = std::find_if(active.begin(), active.end(),
                             [&](const job_state& state) { return &state == owner; });
      if (it == active.end()) continue;
      detach(*pool, &*it);
      settle(it, finish_attempt(*pool, jobs[it->index], &*it, result));
    }

    for (const auto& commit : take_ended(&worker)) {
      size_t index = commit.first;
      const std::string& error = commit.second;
      auto it = std::find_if(active.begin(), active.end(),
                             [&](const job_state& state) { return state.index == index; });
      if (it == active.end()) continue;  // abandoned while its file went into place
      attempt_result result;
      result.outcome = error.empty() ? transfer_outcome::arrived : transfer_outcome::failed;
      result.error = error;
      bytes_done += it->received;
      active.erase(it);
      report(index, result, "");
    }

    // Settling one job may abandon others, so the jobs to act on are chosen
    // first and looked up again one by one.
    enum class action { retry, stalled, interrupted };
    std::vector<std::pair<const job_state*, action>> actions;
    auto now = steady::now();
    long wait_ms = kPollMilliseconds;
    long long in_flight_bytes = 0;
    for (const job_state& state : active) {
      if (state.committing) continue;
      if (!state.waiting) {
        in_flight_bytes += state.received;
        if (now - state.last_arrival >= std::chrono::seconds(settings.stall_seconds))
          actions.push_back({&state, action::stalled});
      } else if (was_interrupted()) {
        actions.push_back({&state, action::interrupted});
      } else if (now >= state.due) {
        actions.push_back({&state, action::retry});
      } else {
        auto until = std::chrono::duration_cast<std::chrono::milliseconds>(state.due - now);
        wait_ms = std::min<long>(wait_ms, static_cast<long>(until.count()) + 1);
      }
    }
    for (const auto& chosen : actions) {
      const job_state* owner = chosen.first;
      action what = chosen.second;
      auto it = std::find_if(active.begin(), active.end(),
                             [&](const job_state& state) { return &state == owner; });
      if (it == active.end()) continue;
      if (what == action::retry) {
        it->waiting = false;
        std::string error = start_attempt(*pool, jobs[it->index], &*it);
        if (error.empty()) continue;
        drop_try(*pool, &*it);
        settle(it, make_failure(error, false));
      } else if (what == action::interrupted) {
        settle(it, make_failure(kInterruptedError, false));
      } else {
        drop_try(*pool, &*it);
        settle(it, make_failure("nothing arrived for " + std::to_string(settings.stall_seconds) +
                                    " seconds",
                                true));
      }
    }
    if (events.on_bytes) events.on_bytes(bytes_done + in_flight_bytes);
    // A job that ended leaves room for the next: start it before waiting.
    bool room = first_failure == jobs.size() && next < jobs.size() &&
                count_on_network() < pool->in_flight_limit && !is_busy(jobs[next].path) &&
                !has_backlog(&worker);
    if (!active.empty() && !room)
      curl_multi_poll(pool->multi.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }

  close_worker(&worker);

  // Only an interrupt or a broken pool leaves fetches unstarted with none
  // failed; the first of them stands for them all.
  if (first_failure == jobs.size() && next < jobs.size()) {
    std::string error = pool->error.empty() ? kInterruptedError : pool->error;
    report(next, make_failure(error, false), "");
  }
}
