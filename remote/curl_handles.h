// Owners of libcurl's handles, each released exactly once.
#pragma once

#include <curl/curl.h>

#include <memory>

struct curl_deleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using curl_ptr = std::unique_ptr<CURL, curl_deleter>;

struct multi_deleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using multi_ptr = std::unique_ptr<CURLM, multi_deleter>;
