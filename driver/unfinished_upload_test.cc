// A server caught while a version is still being uploaded to it: the run
// must never record a version of which a file did not arrive.
#include "update_run.h"

#include <gtest/gtest.h>

#include <functional>

#include "content_hash.h"
#include "fake_installation.h"
#include "snapshot.h"
#include "version_index.h"
#include "version_text.h"

namespace {

const char kRecord[] = "/Data/data_version.bin";

// Three versions, each a new executable; the first brings metrics too.
struct UnfinishedUploadTest : FakeInstallationTest {
  void SetUp() override {
    FakeInstallationTest::SetUp();
    for (std::string v : {"1.01", "1.02", "1.03"}) {
      publish_text(server, v + "/" + v + "_ejecutable.txt", "1");
      publish_text(server, v + "/Korvanth.exe", "exe of " + v);
    }
    publish_text(server, "1.01/1.01_metrics.txt", "1");
    publish_text(server, "1.01/metrics.ini", "metrics");
    publish_text(server, "actual_version.txt", "1.03");
  }

  // Writes the index of version folder `v` (e.g. "1.02") from what it holds.
  void index_version(std::string v, long long hundredths) {
    std::vector<index_entry> entries;
    std::string folder = server->base + v + "/";
    for (const auto& answer : server->answers)
      if (answer.first.compare(0, folder.size(), folder) == 0)
        entries.push_back({compute_sha256(answer.second.body).value,
                           static_cast<long long>(answer.second.body.size()),
                           answer.first.substr(folder.size())});
    publish_text(server, get_index_path(hundredths), format_version_index(hundredths, entries));
  }

  void index_all() {
    index_version("1.01", 101);
    index_version("1.02", 102);
    index_version("1.03", 103);
  }

  void remove(std::string path) { server->answers.erase(server->base + path); }

  // Removes every text of version folder `v`.
  void remove_version(std::string v) {
    std::string folder = server->base + v + "/";
    for (auto answer = server->answers.begin(); answer != server->answers.end();)
      answer = answer->first.compare(0, folder.size(), folder) == 0 ? server->answers.erase(answer)
                                                                    : std::next(answer);
  }

  int run(std::string installed) {
    write_file(root + kRecord, installed);
    return get_total_actualization(target);
  }
};

// The states an upload of 1.03 passes through, seen by a player at 1.02:
// the run stops without recording 1.03 and says to come back later; once
// the upload is done, the same player gets all of 1.03.
TEST_F(UnfinishedUploadTest, AVersionNotWhollyOnTheServerIsNotRecorded) {
  struct state {
    const char* what;
    std::function<void(UnfinishedUploadTest*)> make;
    const char* says;  // a part of the error
  };
  const std::vector<state> states = {
      {"1.03's folder not there at all", [](UnfinishedUploadTest* t) { t->remove_version("1.03"); },
       "update 1.03's index is not on the server"},
      {"its index and manifests there, its files not yet",
       [](UnfinishedUploadTest* t) { t->remove("1.03/Korvanth.exe"); },
       "1.03/Korvanth.exe (for "},
      {"a manifest its index lists not there yet",
       [](UnfinishedUploadTest* t) { t->remove("1.03/1.03_ejecutable.txt"); },
       "1.03/1.03_ejecutable.txt: the version's index lists it, but the server does not have it"},
  };
  index_all();
  const auto whole = server->answers;
  for (const state& s : states) {
    SCOPED_TRACE(s.what);
    server->answers = whole;
    s.make(this);
    out.str("");
    err.str("");
    EXPECT_EQ(1, run("1.02"));
    EXPECT_EQ("1.02", read_file(root + kRecord));
    EXPECT_EQ(std::string::npos, out.str().find("NOW UP TO DATE"));
    EXPECT_NE(std::string::npos, err.str().find(s.says)) << err.str();
    EXPECT_NE(std::string::npos, err.str().find("The server does not hold all of update 1.03 yet.\n"))
        << err.str();
    EXPECT_NE(std::string::npos, err.str().find("stays 1.02")) << err.str();
    EXPECT_NE(std::string::npos, err.str().find("Run the updater again later")) << err.str();
    EXPECT_FALSE(path_exists(root + "/Program/Korvanth.exe"));

    server->answers = whole;
    out.str("");
    EXPECT_EQ(0, get_total_actualization(target)) << err.str();
    EXPECT_EQ("1.03", read_file(root + kRecord));
    EXPECT_EQ("exe of 1.03", read_file(root + "/Program/Korvanth.exe"));
    remove_tree(root + "/Program");
  }
}

// Where the server publishes indexes, a version without one is a version
// not yet uploaded. That is known from the installed version's index, or
// from an earlier version of the run; a tree without indexes keeps the
// old reading, where a missing file is only skipped.
TEST_F(UnfinishedUploadTest, WhatTellsAServerThatPublishesIndexes) {
  struct example {
    const char* what;
    std::vector<std::string> indexed;  // version folders with an index
    const char* installed;
    int status;
    const char* recorded;
  };
  const std::vector<example> examples = {
      {"the installed version's index", {"1.02"}, "1.02", 1, "1.02"},
      {"an earlier version of the run", {"1.02"}, "1.01", 1, "1.02"},
      {"no index anywhere: nothing new in 1.03", {}, "1.02", 0, "1.03"},
      {"no index before 1.03", {"1.01"}, "1.02", 0, "1.03"},
  };
  const auto whole = server->answers;
  for (const example& e : examples) {
    SCOPED_TRACE(e.what);
    server->answers = whole;
    for (const std::string& v : e.indexed) index_version(v, parse_version_text(v).hundredths);
    remove_version("1.03");
    out.str("");
    err.str("");
    EXPECT_EQ(e.status, run(e.installed)) << err.str();
    EXPECT_EQ(e.recorded, read_file(root + kRecord));
  }
  // Without indexes, a file the manifest names that the server lacks is
  // skipped with a warning, as it always was.
  server->answers = whole;
  remove("1.03/Korvanth.exe");
  err.str("");
  EXPECT_EQ(0, run("1.02"));
  EXPECT_EQ("1.03", read_file(root + kRecord));
  EXPECT_NE(std::string::npos, err.str().find("announces Korvanth.exe but the server does not have it"));
}

// A version whose executable was left to a later version that then did not
// arrive is not whole: the record stays before it, and the next run fetches
// only what is still missing.
TEST_F(UnfinishedUploadTest, AVersionThatLeftAFileToOneThatFailedIsNotRecorded) {
  index_all();
  version_snapshot snapshot;
  snapshot.hundredths = 103;
  snapshot.entries["Program/Korvanth.exe"] = {compute_sha256("exe of 1.03").value, 11, 103,
                                              "Korvanth.exe", "Program/Korvanth.exe"};
  snapshot.entries["Themes/Velmoor/metrics.ini"] = {compute_sha256("metrics").value, 7, 101, "metrics.ini",
                                                    "Themes/Velmoor/metrics.ini"};
  publish_text(server, get_snapshot_path(103), format_snapshot(snapshot));
  const auto whole = server->answers;
  remove("1.03/Korvanth.exe");
  EXPECT_EQ(1, run("1.00"));
  EXPECT_EQ("1.00", read_file(root + kRecord));
  EXPECT_FALSE(path_exists(root + "/Program/Korvanth.exe"));
  EXPECT_NE(std::string::npos, err.str().find("No update was completed")) << err.str();

  server->answers = whole;
  server->requests.clear();
  EXPECT_EQ(0, get_total_actualization(target));
  EXPECT_EQ("1.03", read_file(root + kRecord));
  EXPECT_EQ("exe of 1.03", read_file(root + "/Program/Korvanth.exe"));
  for (const std::string& request : server->requests)
    EXPECT_EQ(std::string::npos, request.find("metrics.ini")) << "fetched again: " << request;
}

}  // namespace
