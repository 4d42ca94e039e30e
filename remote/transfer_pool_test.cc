#include "transfer_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "content_hash.h"
#include "remote_steps.h"
#include "replace_file.h"
#include "apache_server.h"
#include "fault_server.h"
#include "temp_dir.h"

namespace {

const char kUser[] = "pool-tester";
const char kPassword[] = "Pool-Password.7";

// A server whose files under /slow/ trickle out at 1 KiB/s, so that they are
// still in flight while the others end.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    for (std::string name : {"f1", "f2", "f4"}) write_file(dir_ + "/www/" + name, "body of " + name);
    for (std::string name : {"s1", "s2", "s3"}) write_file(dir_ + "/www/slow/" + name, std::string(64 * 1024, 's'));
    write_file(dir_ + "/www/quick", "the later file");
    server_ = start_apache(dir_ + "/www", kUser, kPassword, 0,
                           "Redirect 503 /f3\n"
                           "<Location /slow/>\n"
                           "  SetOutputFilter RATE_LIMIT\n"
                           "  SetEnv rate-limit 1\n"
                           "</Location>\n");
    ASSERT_GT(server_.pid, 0) << server_.error;
    write_file(dir_ + "/out/keep", "");
  }
  void TearDown() override {
    stop_apache(server_);
    remove_tree(dir_);
  }

  transfer_settings make_settings() {
    transfer_settings settings;
    settings.user = kUser;
    settings.password = kPassword;
    settings.connect_timeout_seconds = 2;
    settings.stall_seconds = 5;
    settings.attempts = 2;
    settings.retry_pause_ms = 10;
    settings.parallel_transfers = 4;
    return settings;
  }
  std::string url(std::string path) { return apache_address(server_) + path; }

  std::string dir_;
  apache_server server_;
};

// What a batch reported: the order its fetches ended in and their outcomes.
struct batch_log {
  std::vector<size_t> started;
  std::vector<size_t> ended;
  std::vector<transfer_outcome> outcomes;
};

batch_log run_batch(std::shared_ptr<transfer_pool> pool, std::vector<fetch_request> jobs) {
  batch_log log;
  fetch_events events;
  events.on_start = [&](size_t index) { log.started.push_back(index); };
  events.on_done = [&](size_t index, fetch_result result) {
    log.ended.push_back(index);
    log.outcomes.push_back(result.outcome);
  };
  run_fetches(pool, jobs, events);
  return log;
}

TEST_F(PoolTest, OneDestinationTwiceEndsWithTheLaterFile) {
  // The first is slow, so the second would end first if both were in flight.
  write_file(dir_ + "/www/slow/s1", std::string(2 * 1024, 's'));
  std::string target = dir_ + "/out/x";
  batch_log log = run_batch(make_transfer_pool(make_settings()),
                            {{url("/slow/s1"), target, {}, {}, {}}, {url("/quick"), target, {}, {}, {}}});
  EXPECT_EQ((std::vector<size_t>{0, 1}), log.ended);
  EXPECT_EQ("the later file", read_file(target));
  EXPECT_EQ("keep\nx\n", list_files(dir_ + "/out"));
}

TEST_F(PoolTest, AFailureAbandonsTheFetchesAfterIt) {
  std::string out = dir_ + "/out/";
  std::vector<fetch_request> jobs = {
      {url("/f1"), out + "f1", {}, {}, {}},      {url("/f2"), out + "f2", {}, {}, {}},      {url("/f3"), out + "f3", {}, {}, {}},
      {url("/slow/s1"), out + "s1", {}, {}, {}}, {url("/slow/s2"), out + "s2", {}, {}, {}}, {url("/slow/s3"), out + "s3", {}, {}, {}},
  };
  auto started = std::chrono::steady_clock::now();
  batch_log log = run_batch(make_transfer_pool(make_settings()), jobs);
  auto took = std::chrono::steady_clock::now() - started;

  // The slow ones after the failure may have started while it was retried,
  // but none ended, and no file or temporary of theirs is left. Those before
  // it end too, in any order: their files go into place on another thread.
  ASSERT_EQ(3u, log.ended.size());
  std::vector<transfer_outcome> by_index(3, transfer_outcome::absent);
  for (size_t i = 0; i < log.ended.size(); ++i) {
    ASSERT_LT(log.ended[i], 3u);
    by_index[log.ended[i]] = log.outcomes[i];
  }
  EXPECT_EQ((std::vector<transfer_outcome>{transfer_outcome::arrived, transfer_outcome::arrived,
                                           transfer_outcome::failed}),
            by_index);
  EXPECT_EQ("f1\nf2\nkeep\n", list_files(dir_ + "/out"));
  EXPECT_LT(took, std::chrono::seconds(20));  // the 64-second files were not waited for
}

TEST_F(PoolTest, ConnectionsAreKeptAndFilesSharedAmongThem) {
  std::shared_ptr<transfer_pool> pool = make_transfer_pool(make_settings());
  std::vector<fetch_request> jobs;
  for (int i = 0; i < 40; ++i)
    jobs.push_back({url(i % 2 ? "/f1" : "/f2"), dir_ + "/out/n" + std::to_string(i), {}, {}, {}});
  batch_log first = run_batch(pool, jobs);
  batch_log second = run_batch(pool, {{url("/f4"), "", {}, {}, {}}});  // a later batch, into memory
  EXPECT_EQ(40u, first.ended.size());
  for (transfer_outcome outcome : first.outcomes) EXPECT_EQ(transfer_outcome::arrived, outcome);
  ASSERT_EQ(1u, second.outcomes.size());
  EXPECT_EQ(transfer_outcome::arrived, second.outcomes[0]);
  // Four connections at most, kept from one batch to the next.
  EXPECT_LE(count_connections(server_), 4);
  EXPECT_EQ(41u, list_protocols(server_).size());
}

// Over TLS the server offers HTTP/2: every file shares one connection.
TEST(TlsPoolTest, MultiplexesOverHttp2AndTrustsOnlyItsAuthority) {
  std::string dir = make_temp_dir();
  for (int i = 0; i < 40; ++i) write_file(dir + "/www/f" + std::to_string(i), "file " + std::to_string(i));
  apache_options options;
  options.tls = true;
  apache_server server = start_apache(dir + "/www", kUser, kPassword, options);
  ASSERT_GT(server.pid, 0) << server.error;
  transfer_settings settings;
  settings.user = kUser;
  settings.password = kPassword;
  settings.ca_file = server.ca_file;

  std::vector<fetch_request> jobs;
  for (int i = 0; i < 40; ++i)
    jobs.push_back({apache_address(server) + "/f" + std::to_string(i), dir + "/f" + std::to_string(i), {}, {}, {}});
  batch_log log = run_batch(make_transfer_pool(settings), jobs);
  ASSERT_EQ(40u, log.outcomes.size());
  for (transfer_outcome outcome : log.outcomes) EXPECT_EQ(transfer_outcome::arrived, outcome);
  EXPECT_EQ("file 39", read_file(dir + "/f39"));
  EXPECT_EQ(1, count_connections(server));
  for (const std::string& protocol : list_protocols(server)) EXPECT_EQ("HTTP/2.0", protocol);

  // Without the authority, the system's trust store does not know the server.
  settings.ca_file.clear();
  fetch_result untrusted = get_file(apache_address(server) + "/f1", dir + "/untrusted", settings);
  EXPECT_EQ(transfer_outcome::failed, untrusted.outcome);
  EXPECT_NE(std::string::npos, untrusted.error.find("certificate could not be verified")) << untrusted.error;
  EXPECT_FALSE(path_exists(dir + "/untrusted"));
  EXPECT_EQ(40u, list_protocols(server).size());  // the handshake failed: no request was made
  stop_apache(server);
  remove_tree(dir);
}

// A server that takes few streams at once still gets every file on its one
// connection: the rest wait for a stream instead of opening connections of
// their own, and waiting is not taken for a stall.
TEST(TlsPoolTest, KeepsToTheStreamsTheServerAnnounces) {
  struct row {
    std::string what;
    int server_streams;
    int files;
    int file_kib;
    std::string extra_config;
  } rows[] = {
      {"5 streams, 40 small files", 5, 40, 1, ""},
      // Each file takes about a second, longer than a stall, so the later
      // ones wait for a stream longer than a stall too.
      {"2 streams, 6 slow files", 2, 6, 64,
       "<Location />\n  SetOutputFilter RATE_LIMIT\n  SetEnv rate-limit 64\n</Location>\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string dir = make_temp_dir();
    std::string body(static_cast<size_t>(r.file_kib) * 1024, 'x');
    for (int i = 0; i < r.files; ++i) write_file(dir + "/www/f" + std::to_string(i), body + std::to_string(i));
    apache_options options;
    options.tls = true;
    options.extra_config = "H2MaxSessionStreams " + std::to_string(r.server_streams) + "\n" + r.extra_config;
    apache_server server = start_apache(dir + "/www", kUser, kPassword, options);
    ASSERT_GT(server.pid, 0) << server.error;
    transfer_settings settings;
    settings.user = kUser;
    settings.password = kPassword;
    settings.ca_file = server.ca_file;
    settings.parallel_transfers = 2;  // no more than the server's streams before HTTP/2 is known
    settings.stall_seconds = 1;
    settings.attempts = 1;

    std::vector<fetch_request> jobs;
    for (int i = 0; i < r.files; ++i)
      jobs.push_back({apache_address(server) + "/f" + std::to_string(i), dir + "/f" + std::to_string(i), {}, {}, {}});
    batch_log log = run_batch(make_transfer_pool(settings), jobs);
    ASSERT_EQ(static_cast<size_t>(r.files), log.outcomes.size());
    for (size_t i = 0; i < log.outcomes.size(); ++i)
      EXPECT_EQ(transfer_outcome::arrived, log.outcomes[i]) << "f" << i;
    EXPECT_EQ(body + std::to_string(r.files - 1), read_file(dir + "/f" + std::to_string(r.files - 1)));
    EXPECT_EQ(1, count_connections(server));
    for (const std::string& protocol : list_protocols(server)) EXPECT_EQ("HTTP/2.0", protocol);
    stop_apache(server);
    remove_tree(dir);
  }
}

// A large file that the index describes, cut off half-way: what arrived is
// kept and the rest asked for with a Range request; the hash at the end
// decides, whatever the server made of the request.
class ResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    for (int i = 0; i < 4 * 1024 * 256; ++i) body_ += static_cast<char>((i * 7 + i / 256) & 0xff);
    target_ = dir_ + "/Big.mp3";
    partial_ = get_partial_path(target_, compute_sha256(body_).value);
  }
  void TearDown() override {
    stop_fault_server(server_);
    remove_tree(dir_);
  }

  size_t half() const { return body_.size() / 2; }
  fault_response cut_at_half() {
    fault_response cut = cut_short(make_response(200, body_), body_.size() - half());
    cut.close_early = true;
    return cut;
  }
  fault_response send_part(size_t start, std::string part) {
    return make_response_with_headers(206,
                                      "Content-Range: bytes " + std::to_string(start) + "-" +
                                          std::to_string(start + part.size() - 1) + "/" +
                                          std::to_string(body_.size()) + "\r\n",
                                      part);
  }

  // Runs the one job against a fault server answering with `responses`;
  // returns its outcome.
  transfer_outcome fetch(std::vector<fault_response> responses, int attempts) {
    stop_fault_server(server_);
    server_ = start_fault_server(responses);
    transfer_settings settings;
    settings.connect_timeout_seconds = 2;
    settings.stall_seconds = 2;
    settings.attempts = attempts;
    settings.retry_pause_ms = 10;
    fetch_request job{fault_address(server_) + "/Big.mp3", target_,
                     {true, compute_sha256(body_).value, static_cast<long long>(body_.size())}, {}, {}};
    batch_log log = run_batch(make_transfer_pool(settings), {job});
    return log.outcomes.empty() ? transfer_outcome::failed : log.outcomes[0];
  }

  // The Range header of each request, "" where there was none.
  std::vector<std::string> list_ranges() {
    std::vector<std::string> ranges;
    for (const std::string& head : list_request_heads(server_)) {
      size_t at = head.find("\r\nRange: ");
      ranges.push_back(at == std::string::npos ? "" : head.substr(at + 9, head.find("\r\n", at + 2) - at - 9));
    }
    return ranges;
  }

  std::string dir_, body_, target_, partial_;
  fault_server server_;
};

TEST_F(ResumeTest, ACutFileIsKeptAndResumedInTheNextRun) {
  EXPECT_EQ(transfer_outcome::failed, fetch({cut_at_half()}, 1));
  EXPECT_FALSE(path_exists(target_));
  EXPECT_EQ(body_.substr(0, half()), read_file(partial_));

  EXPECT_EQ(transfer_outcome::arrived, fetch({send_part(half(), body_.substr(half()))}, 1));
  EXPECT_EQ((std::vector<std::string>{"bytes=" + std::to_string(half()) + "-"}), list_ranges());
  EXPECT_EQ(body_, read_file(target_));
  EXPECT_FALSE(path_exists(partial_));
}

TEST_F(ResumeTest, WhateverTheServerMakesOfTheRangeTheHashDecides) {
  const std::string resume_range = "bytes=" + std::to_string(half()) + "-";
  std::string damaged = body_.substr(half());
  damaged[1000] ^= 1;
  struct row {
    const char* what;
    std::vector<fault_response> responses;
    std::vector<std::string> ranges;  // asked for, request by request
  };
  const std::vector<row> rows = {
      {"resumed in the same run", {cut_at_half(), send_part(half(), body_.substr(half()))},
       {"", resume_range}},
      {"a server that ignores Range sends it all", {cut_at_half(), make_response(200, body_)},
       {"", resume_range}},
      // Another part than asked for cannot join up: the next try starts over.
      {"another part", {cut_at_half(), send_part(0, body_.substr(0, 1000)), make_response(200, body_)},
       {"", resume_range, ""}},
      // The rest arrived damaged: the hash fails and the next try starts over.
      {"a damaged rest", {cut_at_half(), send_part(half(), damaged), make_response(200, body_)},
       {"", resume_range, ""}},
      // An error answer to the Range request adds nothing to the partial.
      {"an error answer", {cut_at_half(), make_response(503, "busy"), send_part(half(), body_.substr(half()))},
       {"", resume_range, resume_range}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ("", remove_file(target_));
    EXPECT_EQ(transfer_outcome::arrived, fetch(r.responses, 3));
    EXPECT_EQ(r.ranges, list_ranges());
    EXPECT_TRUE(read_file(target_) == body_);
    EXPECT_EQ("Big.mp3\n", list_files(dir_));
  }
}

}  // namespace
