#include "transfer_try.h"

#include <cctype>

#include "error_page.h"
#include "interrupt.h"

const char kInterruptedError[] = "the updater was interrupted";

namespace {

using steady = std::chrono::steady_clock;

// Large enough that a fast link fills the disk in few, large writes; small
// enough that dozens of streams in flight stay within a few MiB.
const long kReceiveBufferBytes = 256 * 1024;

size_t receive_body(char* data, size_t size, size_t count, void* userdata) {
  transfer_try* state = static_cast<transfer_try*>(userdata);
  long status = 0;
  if (curl_easy_getinfo(state->easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  curl_off_t length = -1;
  if (curl_easy_getinfo(state->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
    length = -1;
  return take_body(&state->sink, data, size * count, status, static_cast<long long>(length));
}

size_t receive_header(char* data, size_t size, size_t count, void* userdata) {
  take_header(&static_cast<transfer_try*>(userdata)->sink, std::string(data, size * count));
  return size * count;
}

// libcurl's own low-speed check averages over several seconds, so stalls are
// judged by the scheduler from when body bytes last arrived.
int note_progress(void* userdata, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  if (was_interrupted()) return 1;  // ends the transfer; finish_try says why
  transfer_try* state = static_cast<transfer_try*>(userdata);
  if (received != state->received) {
    state->received = received;
    state->last_arrival = steady::now();
  }
  return 0;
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

// Sets every option of a try on `easy`; the first that libcurl refuses ends it.
CURLcode set_options(CURL* easy, const transfer_settings& settings, const fetch_request& request,
                     transfer_try* state) {
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_PRIVATE, static_cast<void*>(state));
  set(CURLOPT_ERRORBUFFER, state->error_buffer);
  set(CURLOPT_USERNAME, settings.user.c_str());
  set(CURLOPT_PASSWORD, settings.password.c_str());
  set(CURLOPT_URL, request.url.c_str());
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
  if (is_https(request.url) && has_http2()) {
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
  set(CURLOPT_WRITEFUNCTION, receive_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(state));
  if (state->sink.into_file) set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  if (state->sink.partial) {
    set(CURLOPT_HEADERFUNCTION, receive_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(state));
    if (state->sink.resume_from > 0)
      set(CURLOPT_RANGE, (std::to_string(state->sink.resume_from) + "-").c_str());
  }
  return code;
}

// What an answer that libcurl received whole came to.
try_result judge_answer(const fetch_request& request, transfer_try* state) {
  CURL* easy = state->easy.get();
  try_result result;
  long status = 0;
  if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  result.outcome = classify_status(status);
  if (status == 416 && state->sink.resume_from > 0) {
    // The server's file ends before the partial does: start over.
    state->sink.open_error = start_partial_over(&state->sink);
    result.outcome = transfer_outcome::failed;
  }
  const std::string& head = request.path.empty() ? state->sink.text : state->sink.head;
  if (result.outcome == transfer_outcome::failed) {
    result.transient = status == 408 || status == 416 || status == 429 || status >= 500;
    result.error = "the server answered with HTTP status " + std::to_string(status);
    // The credentials are built into the updater: only its operator can mend them.
    if (status == 401 || status == 403) result.remedy = fault_remedy::tell_operator;
    curl_off_t retry_after = 0;
    if ((status == 429 || status == 503) &&
        curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK && retry_after > 0)
      result.retry_after_seconds = static_cast<long>(retry_after);
  } else if (result.outcome == transfer_outcome::absent) {
    result.error = "the server answered with HTTP status " + std::to_string(status);
  } else if (request.expected.known) {
    // The index says the file is there, so an error page is no answer.
    ::result<std::string> sha256 = finish_hash(state->sink.hasher);
    if (!sha256.ok()) {
      result.outcome = transfer_outcome::failed;
      result.error = sha256.error;
    } else if (state->sink.body_bytes != request.expected.size ||
               sha256.value != request.expected.sha256) {
      result.outcome = transfer_outcome::failed;
      result.transient = true;
      result.error = describe_mismatch(state->sink.body_bytes, sha256.value, request.expected);
      result.remedy = fault_remedy::tell_operator;  // should it still differ after the last try
      // What it holds is wrong somewhere: the next try starts from nothing.
      if (state->sink.partial) state->sink.open_error = start_partial_over(&state->sink);
    }
  } else if (looks_like_error_page(head)) {
    result.outcome = transfer_outcome::absent;
    result.error = "the server answered with an error page";
  }
  long version = 0;
  result.multiplexed = curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
                       version == CURL_HTTP_VERSION_2_0;
  return result;
}

// What a try that libcurl ended with `code` came to, from what the sink saw.
try_result judge_try(const transfer_settings& settings, const fetch_request& request,
                     transfer_try* state, CURLcode code) {
  const body_sink& sink = state->sink;
  if (sink.over_limit)
    return fail("the answer is larger than " + std::to_string(settings.text_limit_bytes) + " bytes");
  if (was_interrupted()) return fail(kInterruptedError);
  if (!sink.open_error.empty()) return fail(sink.open_error);
  if (sink.range_mismatch) {
    try_result mismatch = fail("the server sent another part of the file than the updater asked for");
    mismatch.transient = true;
    return mismatch;
  }
  if (code == CURLE_WRITE_ERROR && !sink.write_error.empty()) return fail(sink.write_error);
  if (code != CURLE_OK) {
    std::string error = state->error_buffer[0] ? state->error_buffer : curl_easy_strerror(code);
    if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE)
      error = "the server's certificate could not be verified, so nothing was fetched (" + error + ")";
    try_result broken = fail(error);
    broken.transient = is_transient_code(code);
    return broken;
  }
  return judge_answer(request, state);
}

}  // namespace

std::string start_try(const transfer_settings& settings, const fetch_request& request,
                      transfer_try* state) {
  ++state->tries;
  state->received = 0;
  state->last_arrival = steady::now();
  state->error_buffer[0] = '\0';
  state->sink = request.path.empty() ? make_text_sink(settings.text_limit_bytes)
                                     : make_file_sink(request.path, request.expected);
  if (request.expected.known && !request.path.empty() && request.expected.size > kInMemoryBodyBytes) {
    std::string error = open_resumable(&state->sink, request.expected);
    if (!error.empty()) return error;
  }
  state->easy.reset(curl_easy_init());
  if (!state->easy) return "the transfer library could not start a transfer";
  CURLcode code = set_options(state->easy.get(), settings, request, state);
  if (code != CURLE_OK)
    return std::string("the transfer could not be set up: ") + curl_easy_strerror(code);
  return "";
}

try_result finish_try(const transfer_settings& settings, const fetch_request& request,
                      transfer_try* state, CURLcode code) {
  try_result result = judge_try(settings, request, state, code);
  state->easy.reset();
  // An arrived file keeps its temporary or its body, for the commit; a
  // partial download keeps what it holds for the next try.
  if (!request.path.empty() && result.outcome != transfer_outcome::arrived)
    release_sink_file(&state->sink);
  return result;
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
