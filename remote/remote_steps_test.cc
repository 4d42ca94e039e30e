/*
 * Exercises get_txt_content and get_file end to end. One suite runs against a real httpd behind
 * Basic authentication; the others script a fault server with cut or stalled bodies, error
 * statuses and Retry-After headers, and count the requests it saw. Each case checks the outcome
 * and the error text, and that the destination keeps its old content unless the answer arrived,
 * with no stray file beside it. run_bounded stops the server after a time limit, so a transfer
 * that hangs cannot hang the test.
 */
#include "remote_steps.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "apache_server.h"
#include "fault_server.h"
#include "temp_dir.h"

namespace {

// Credentials the httpd is started with; a row changes only the password to provoke a refusal.
const char kUser[] = "tester";
const char kPassword[] = "Open-Sesame.42";
// Written to the destination before a download, so a row can tell whether the file was replaced.
const char kOldContent[] = "the copy that was there before";

// Short timeouts and a 10 ms pause keep retries quick: each of the three attempts ends within the
// one-second stall limit.
transfer_settings make_test_settings() {
  transfer_settings settings;
  settings.user = kUser;
  settings.password = kPassword;
  settings.connect_timeout_seconds = 2;
  settings.stall_seconds = 1;
  settings.attempts = 3;
  settings.retry_pause_ms = 10;
  return settings;
}

// Every byte value, many times over, so that the body spans several writes.
std::string make_binary_content() {
  std::string content;
  // 256 * 300 = 76800 bytes, each value from 0 to 255 in order, zero bytes and line-end bytes
  // included, so any change to the bytes shows.
  for (int i = 0; i < 256 * 300; ++i) content.push_back(static_cast<char>(i % 256));
  return content;
}

// What a folder holding only `name` lists as; "" for an empty folder.
std::string list_only(std::string name) { return name.empty() ? "" : name + "\n"; }

// A real httpd serving a small tree behind Basic authentication, started
// once for the suite; each test gets an empty destination folder.
class ApacheTransferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Kept behind static pointers made here and freed in TearDownTestSuite, so one server serves
    // every test of the suite.
    document_root_ = new std::string(make_temp_dir());
    write_file(*document_root_ + "/notes.txt", "first line\nsecond line\n");
    write_file(*document_root_ + "/data.bin", make_binary_content());
    write_file(*document_root_ + "/empty.dat", "");
    write_file(*document_root_ + "/page.html",
               "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<html><body>made "
               "by hand</body></html>\n");
    server_ = new apache_server(start_apache(*document_root_, kUser, kPassword));
  }

  static void TearDownTestSuite() {
    stop_apache(*server_);
    remove_tree(*document_root_);
    delete server_;
    delete document_root_;
    server_ = nullptr;
    document_root_ = nullptr;
  }

  void SetUp() override {
    // A pid of zero or less means httpd did not start; every test stops here and reports the start
    // error.
    ASSERT_GT(server_->pid, 0) << server_->error;
    destination_dir_ = make_temp_dir();
  }

  void TearDown() override {
    // Guarded because SetUp can stop at its assert before the folder is made.
    if (!destination_dir_.empty()) remove_tree(destination_dir_);
  }

  static std::string url_for(std::string path) { return apache_address(*server_) + path; }

  static apache_server* server_;
  static std::string* document_root_;
  std::string destination_dir_;
};

apache_server* ApacheTransferTest::server_ = nullptr;
std::string* ApacheTransferTest::document_root_ = nullptr;

TEST_F(ApacheTransferTest, FetchesTextByOutcome) {
  struct row {
    std::string name;
    std::string path;
    std::string password;
    transfer_outcome expected;
  };
  // page.html is served with status 200, yet its opening matches an error page, so the rows expect
  // absent; a wrong password is a failure, not an absence.
  const std::vector<row> rows = {
      {"text file", "/notes.txt", kPassword, transfer_outcome::arrived},
      {"missing file", "/missing.txt", kPassword, transfer_outcome::absent},
      {"file that begins like an error page", "/page.html", kPassword, transfer_outcome::absent},
      {"wrong password", "/notes.txt", "not-the-password", transfer_outcome::failed},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    transfer_settings settings = make_test_settings();
    settings.password = r.password;
    fetch_result text = get_txt_content(url_for(r.path), settings);
    EXPECT_EQ(describe_outcome(text.outcome), describe_outcome(r.expected)) << text.error;
    if (r.expected == transfer_outcome::arrived) {
      EXPECT_EQ(text.body, "first line\nsecond line\n");
    } else {
      // Anything but an arrival must explain itself in error.
      EXPECT_FALSE(text.error.empty());
    }
  }
}

TEST_F(ApacheTransferTest, AnswersAMissingFileWithItsOwnErrorPage) {
  fetch_result text = get_txt_content(url_for("/missing.txt"), make_test_settings());
  EXPECT_EQ(describe_outcome(text.outcome), "absent");
  // 21 is the length of "<!DOCTYPE HTML PUBLIC": the body of a 404 is still handed back, here the
  // server's own page.
  EXPECT_EQ(text.body.compare(0, 21, "<!DOCTYPE HTML PUBLIC"), 0) << text.body;
}

TEST_F(ApacheTransferTest, DownloadsFilesByOutcome) {
  struct row {
    std::string name;
    std::string path;
    std::string password;
    bool destination_exists;
    transfer_outcome expected;
    std::string content_after;  // "<missing>" when no file should be there
  };
  const std::string binary = make_binary_content();
  // Rows without a prior file show that an absent or failed download leaves nothing behind rather
  // than an empty or partial file.
  const std::vector<row> rows = {
      {"binary file", "/data.bin", kPassword, true, transfer_outcome::arrived, binary},
      {"binary file, new destination", "/data.bin", kPassword, false, transfer_outcome::arrived,
       binary},
      {"empty file", "/empty.dat", kPassword, true, transfer_outcome::arrived, ""},
      {"missing file", "/missing.bin", kPassword, true, transfer_outcome::absent, kOldContent},
      {"file that begins like an error page", "/page.html", kPassword, true,
       transfer_outcome::absent, kOldContent},
      {"file that begins like an error page, new destination", "/page.html", kPassword, false,
       transfer_outcome::absent, "<missing>"},
      {"wrong password", "/data.bin", "not-the-password", true, transfer_outcome::failed,
       kOldContent},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string destination = destination_dir_ + "/target.bin";
    // Each row starts from no file, then writes the old content only where the row says one
    // exists.
    remove_tree(destination);
    if (r.destination_exists) write_file(destination, kOldContent);
    transfer_settings settings = make_test_settings();
    settings.password = r.password;

    fetch_result result = get_file(url_for(r.path), destination, settings);

    EXPECT_EQ(describe_outcome(result.outcome), describe_outcome(r.expected)) << result.error;
    EXPECT_TRUE(read_file(destination) == r.content_after)
        << "destination holds " << read_file(destination).size() << " bytes";
    // Only the target may be in the folder, so no temporary from the download is left beside it.
    EXPECT_EQ(list_files(destination_dir_),
              list_only(r.content_after == "<missing>" ? "" : "target.bin"));
  }
}

// Runs `transfer`; if it has not returned by `limit`, stops `server`, which
// ends stalled connections so that the transfer must return. Sets
// `*gave_up_in_time` to whether it returned by itself.
template <typename Result, typename Transfer>
Result run_bounded(fault_server server, Transfer transfer, bool* gave_up_in_time) {
  // Three attempts, each ended by the one-second stall limit, with room to spare.
  const auto limit = std::chrono::seconds(20);
  // Runs on its own thread, so this thread can time it out.
  auto running = std::async(std::launch::async, transfer);
  *gave_up_in_time = running.wait_for(limit) == std::future_status::ready;
  // Stopping the server ends the stalled connections, so the get below cannot wait forever.
  if (!*gave_up_in_time) stop_fault_server(server);
  return running.get();
}

class FaultTransferTest : public ::testing::Test {
 protected:
  void SetUp() override { destination_dir_ = make_temp_dir(); }
  void TearDown() override { remove_tree(destination_dir_); }
  std::string destination_dir_;
};

TEST_F(FaultTransferTest, KeepsTheDestinationUnlessTheAnswerArrived) {
  // The three faulty responses share one 4000-byte body: one closes the connection early, the
  // other two stall and are ended only by the stall limit.
  fault_response short_body = cut_short(make_response(200, std::string(4000, 'n')), 3000);
  short_body.close_early = true;
  fault_response stalled_body = cut_short(make_response(200, std::string(4000, 'n')), 3000);
  stalled_body.stall = true;
  fault_response stalled_head = cut_short(make_response(200, std::string(4000, 'n')), 4000);
  stalled_head.stall = true;
  // Retryable failures are expected to use every attempt, so the rows count requests against this
  // number.
  const int attempts = make_test_settings().attempts;

  struct row {
    std::string name;
    std::vector<fault_response> script;  // empty: connections are refused
    transfer_outcome expected;
    int requests;
    std::string content_after;
    // Only the credential refusals, 401 and 403, are expected to tell the operator; the other
    // failures may be run again.
    fault_remedy remedy = fault_remedy::run_again;  // of a failure
  };
  // A refused connection makes no request; a redirect is not followed and a 404 is not retried, so
  // each makes one; 503 then 200 shows a retry that succeeds on the second request.
  const std::vector<row> rows = {
      {"connection refused", {}, transfer_outcome::failed, 0, kOldContent},
      {"body shorter than its length", {short_body}, transfer_outcome::failed, attempts,
       kOldContent},
      {"body that stops after a burst", {stalled_body}, transfer_outcome::failed, attempts,
       kOldContent},
      {"body that never starts", {stalled_head}, transfer_outcome::failed, attempts, kOldContent},
      {"server error", {make_response(500, "broken")}, transfer_outcome::failed, attempts,
       kOldContent},
      {"busy, then served",
       {make_response(503, "busy"), make_response(200, "the new copy")},
       transfer_outcome::arrived,
       2,
       "the new copy"},
      {"redirect",
       {make_response_with_headers(301, "Location: /moved.bin\r\n", "moved"),
        make_response(200, "followed")},
       transfer_outcome::failed,
       1,
       kOldContent},
      {"not found with a plain body", {make_response(404, "no such file")},
       transfer_outcome::absent, 1, kOldContent},
      {"credentials refused", {make_response(401, "who are you")}, transfer_outcome::failed, 1,
       kOldContent, fault_remedy::tell_operator},
      {"credentials not allowed", {make_response(403, "not you")}, transfer_outcome::failed, 1,
       kOldContent, fault_remedy::tell_operator},
      {"too many requests", {make_response(429, "slow down")}, transfer_outcome::failed, attempts,
       kOldContent},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string destination = destination_dir_ + "/target.bin";
    write_file(destination, kOldContent);
    fault_server server = start_fault_server(r.script);
    ASSERT_GT(server.port, 0);
    std::string url = fault_address(server) + "/target.bin";

    bool gave_up_in_time = false;
    fetch_result result = run_bounded<fetch_result>(
        server, [&] { return get_file(url, destination, make_test_settings()); },
        &gave_up_in_time);
    // Request lines are read while the server still runs; it is then stopped before the next row.
    std::vector<std::string> lines = list_request_lines(server);
    stop_fault_server(server);

    // False would mean run_bounded had to stop the server, so the transfer hung past its stall
    // limits.
    EXPECT_TRUE(gave_up_in_time);
    EXPECT_EQ(describe_outcome(result.outcome), describe_outcome(r.expected)) << result.error;
    if (r.expected != transfer_outcome::arrived) {
      EXPECT_FALSE(result.error.empty());
    }
    if (r.expected == transfer_outcome::failed) {
      // The remedy is compared only on failures, where the rows give it meaning.
      EXPECT_EQ(r.remedy, result.remedy);
    }
    EXPECT_EQ(read_file(destination), r.content_after);
    EXPECT_EQ(list_files(destination_dir_), list_only("target.bin"));
    EXPECT_EQ(static_cast<int>(lines.size()), r.requests);
    // Every request, retries included, asks for the same path, so the redirect's Location was
    // never fetched.
    for (const auto& line : lines) EXPECT_EQ(line, "GET /target.bin HTTP/1.1");
  }
}

// A busy server says how long to wait; the updater waits that long, up to its
// limit, instead of its own short pause.
TEST(BusyServerTest, WaitsWhatRetryAfterSays) {
  struct row {
    std::string name;
    int status;
    std::string retry_after;
  };
  // 86400 s is over the 1 s limit set below, so both rows should wait about one second, far longer
  // than the 10 ms pause of the settings.
  const std::vector<row> rows = {
      {"503 asking for one second", 503, "1"},
      {"429 asking for longer than the limit", 429, "86400"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fault_server server = start_fault_server(
        {make_response_with_headers(r.status, "Retry-After: " + r.retry_after + "\r\n", "busy"),
         make_response(200, "served")});
    ASSERT_GT(server.port, 0);
    transfer_settings settings = make_test_settings();
    // Caps the server's requested wait at one second, so the test stays short.
    settings.retry_after_limit_seconds = 1;

    auto started = std::chrono::steady_clock::now();
    bool gave_up_in_time = false;
    fetch_result text = run_bounded<fetch_result>(
        server, [&] { return get_txt_content(fault_address(server) + "/version.txt", settings); },
        &gave_up_in_time);
    auto waited = std::chrono::steady_clock::now() - started;
    int requests = count_requests(server);
    stop_fault_server(server);

    EXPECT_TRUE(gave_up_in_time);
    EXPECT_EQ("arrived", describe_outcome(text.outcome)) << text.error;
    EXPECT_EQ("served", text.body);
    EXPECT_EQ(2, requests);
    // At least 950 ms, just under the second asked for, shows the wait came from Retry-After and
    // not from retry_pause_ms.
    EXPECT_GE(waited, std::chrono::milliseconds(950));
  }
}

TEST(TextTransferTest, LimitsAndChecksTheBody) {
  // A 200 answer whose body begins like an HTML error page is expected to count as absent.
  const std::string page = "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html>";
  struct row {
    std::string name;
    fault_response response;
    size_t limit;
    transfer_outcome expected;
  };
  // 64 bytes at a 64-byte limit arrive while 65 fail, so the limit is inclusive.
  const std::vector<row> rows = {
      {"body at the limit", make_response(200, std::string(64, 't')), 64,
       transfer_outcome::arrived},
      {"body one byte over the limit", make_response(200, std::string(65, 't')), 64,
       transfer_outcome::failed},
      {"body far over the limit", make_response(200, std::string(200000, 't')), 64,
       transfer_outcome::failed},
      {"error page with status 200", make_response(200, page), 4096, transfer_outcome::absent},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fault_server server = start_fault_server({r.response});
    ASSERT_GT(server.port, 0);
    transfer_settings settings = make_test_settings();
    settings.text_limit_bytes = r.limit;

    bool gave_up_in_time = false;
    fetch_result text = run_bounded<fetch_result>(
        server, [&] { return get_txt_content(fault_address(server) + "/version.txt", settings); },
        &gave_up_in_time);
    int requests = count_requests(server);
    stop_fault_server(server);

    EXPECT_TRUE(gave_up_in_time);
    EXPECT_EQ(describe_outcome(text.outcome), describe_outcome(r.expected)) << text.error;
    // Neither a body too large nor an error page changes when asked again.
    EXPECT_EQ(requests, 1);
    if (r.expected == transfer_outcome::arrived) {
      EXPECT_EQ(text.body, std::string(r.limit, 't'));
    }
    if (r.expected == transfer_outcome::failed) {
      // The failure message must name the limit, here "64".
      EXPECT_NE(text.error.find(std::to_string(r.limit)), std::string::npos) << text.error;
    }
  }
}

TEST(FileTransferTest, FailsForAFolderThatDoesNotExist) {
  std::string dir = make_temp_dir();
  fault_server server = start_fault_server({make_response(200, "content")});
  ASSERT_GT(server.port, 0);
  // The parent folder does not exist; the fetch must fail, name this path and not create the
  // folder.
  std::string destination = dir + "/no-such-folder/target.bin";

  fetch_result result =
      get_file(fault_address(server) + "/target.bin", destination, make_test_settings());
  stop_fault_server(server);

  EXPECT_EQ(describe_outcome(result.outcome), "failed");
  EXPECT_NE(result.error.find(destination), std::string::npos) << result.error;
  EXPECT_FALSE(path_exists(dir + "/no-such-folder"));
  EXPECT_EQ(list_files(dir), "");
  remove_tree(dir);
}

}  // namespace
