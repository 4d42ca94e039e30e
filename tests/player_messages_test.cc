// What the built updater tells a player when an update stops: who can mend
// it. Faults of the server's content or settings are the operator's, and
// running the updater again would only meet them again; a broken connection
// is worth another run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "fault_server.h"
#include "program_harness.h"
#include "publish_version.h"

namespace {

// The updater prints this exact line for operator faults; each example checks that it is present
// when the operator is at fault and absent otherwise.
const char kTellTheOperatorLine[] =
    "This is a fault of the update server that only the game's operator can mend: please tell them.";

// The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// An installation at 1.00 and an updater built with the operator's key.
struct PlayerMessagesTest : ProgramTest {
  // Publishes version 1.01, signed with tests/keys/KEY.key ("" for none).
  void publish_version(std::string key) {
    // An empty `key` gives an empty key file, which publishes the version unsigned.
    std::string staging = dir + "/staging";
    write_file(staging + "/CDTitles/Label.png", binary_bytes(1));
    std::string key_file = key.empty() ? "" : std::string(KORVANTH_TEST_KEYS) + "/" + key + ".key";
    publish_result result = add_version(dir + "/www", staging, key_file);
    ASSERT_TRUE(result.ok) << testing::PrintToString(result.problems);
    remove_tree(staging);
  }
  // The fault server is stopped before the base teardown runs, since an example may have left one
  // running.
  void TearDown() override {
    stop_fault_server(faults);
    ProgramTest::TearDown();
  }
  fault_server faults;
};

TEST_P(PlayerMessagesTest, EachStopSaysWhoCanMendIt) {
  struct example {
    const char* what;
    std::function<void(PlayerMessagesTest*)> make;
    const char* says;  // a part of the error that names the fault
    bool operator_fault;
  };
  const std::vector<example> examples = {
      {"a version that is not signed", [](PlayerMessagesTest* t) { t->publish_version(""); },
       "update 1.01's index is not signed", true},
      {"a version signed with another key",
       [](PlayerMessagesTest* t) { t->publish_version("stranger"); },
       "update 1.01's index is not vouched for by the operator's key", true},
      {"an installation older than the server's first version",
       [](PlayerMessagesTest* t) {
         t->publish_version("operator");
         write_file(t->dir + kRecord, "0.99");
       },
       "update 1.00 has no index", true},
      {"credentials the server refuses",
       [](PlayerMessagesTest* t) {
         t->publish_version("operator");
         // This replaces the started server with one that uses other credentials, so the check
         // below does not call serve() again and the updater's own credentials are refused.
         t->server = start_apache(t->dir + "/www", "0000000_stranger", "OtherPassword1.", 0, "");
       },
       "HTTP status 401", true},
      {"a server that cannot be reached", [](PlayerMessagesTest* t) { t->publish_version("operator"); },
       "actual_version.txt", false},
      {"a connection cut in the middle of an answer",
       [](PlayerMessagesTest* t) {
         // Nothing serves www in this case: the updater is pointed at the fault server, whose
         // answer is cut off partway through.
         t->faults = start_fault_server({cut_short(make_response(200, "1.01"), 2)});
         t->via_port = t->faults.port;
       },
       "actual_version.txt", false},
  };
  // Each example starts from a clean tree, record, server, fault server and via_port, so nothing
  // from the previous example carries over.
  for (const example& e : examples) {
    SCOPED_TRACE(e.what);
    remove_tree(dir + "/www");
    write_file(dir + "/www/game_data/actual_version.txt", "1.00");
    write_file(dir + kRecord, "1.00");
    stop_apache(server);
    server = apache_server();
    stop_fault_server(faults);
    faults = fault_server();
    via_port = 0;
    e.make(this);
    // The record is read after make() because one example sets it to 0.99; a stopped run must
    // leave whatever was there unchanged.
    std::string record = read_file(dir + kRecord);
    // Operator faults need a server to answer. The connection cases get none, so that one finds
    // nothing listening and the other reaches only the fault server.
    if (e.operator_fault && server.pid <= 0) serve();
    // An ASSERT inside publish_version only returns from the lambda, so its failure is caught here
    // before the run.
    ASSERT_FALSE(HasFatalFailure());
    program_run run = run_updater();
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(record, read_file(dir + kRecord));
    EXPECT_NE(std::string::npos, run.err.find(e.says)) << run.err;
    if (e.operator_fault) {
      EXPECT_NE(std::string::npos, run.err.find(kTellTheOperatorLine)) << run.err;
      // The text is lowercased so that retry advice in any capitalization counts as a failure.
      EXPECT_EQ(std::string::npos, lower(run.err).find("run the updater again")) << run.err;
    } else {
      EXPECT_EQ(std::string::npos, run.err.find(kTellTheOperatorLine)) << run.err;
      EXPECT_NE(std::string::npos, run.err.find("Run the updater again later.")) << run.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, PlayerMessagesTest,
                         testing::Values(kSignedBuild, kWindowsSignedBuild), name_build);

}  // namespace
