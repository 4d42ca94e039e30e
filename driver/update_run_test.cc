#include "update_run.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fake_installation.h"
#include "snapshot.h"
#include "texts_ahead.h"

namespace {

const char kRecord[] = "/Data/data_version.bin";

struct UpdateRunTest : FakeInstallationTest {
  int run(std::string installed, std::string published) {
    write_file(root + kRecord, installed);
    publish_text(server, "actual_version.txt", published);
    return get_total_actualization(target);
  }

  // The versions named by "Applying update" headers, in order.
  std::vector<std::string> list_applied() {
    std::vector<std::string> applied;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("Applying update ", 0) == 0) applied.push_back(line.substr(16));
    return applied;
  }
};

TEST_F(UpdateRunTest, UpToDateWritesNothing) {
  EXPECT_EQ(0, run("1.25", "1.25"));
  EXPECT_EQ("YOUR GAME IS UP TO DATE!!!!!!\n", out.str());
  EXPECT_EQ("1.25", read_file(root + kRecord));
  EXPECT_EQ(1u, server->requests.size());
}

TEST_F(UpdateRunTest, AppliesEachPendingVersionInOrder) {
  EXPECT_EQ(0, run("1.25", "1.30"));
  EXPECT_EQ((std::vector<std::string>{"1.26", "1.27", "1.28", "1.29", "1.30"}), list_applied());
  EXPECT_EQ("1.30", read_file(root + kRecord));
  EXPECT_EQ(0u, out.str().find("--------------------\nApplying update 1.26\n--------------------\n\n"
                               "\nLooking for new songs!\n"));
  EXPECT_NE(std::string::npos, out.str().find("No new files in this update.\n\nYOUR GAME IS NOW UP TO DATE!!!\n"));
  // The run asks whether the server's version has a snapshot; each version
  // asks whether it has an index, then for its seven manifests, in the
  // categories' order. The first version without one asks once whether the
  // installed version has one: if it had, the server publishes indexes.
  EXPECT_EQ(server->base + "1.3/1.3_snapshot.txt", server->requests[1]);
  std::vector<std::string> first(server->requests.begin() + 2, server->requests.begin() + 11);
  EXPECT_EQ((std::vector<std::string>{
                server->base + "1.26/1.26_index.txt", server->base + "1.25/1.25_index.txt",
                server->base + "1.26/1.26_songs.txt", server->base + "1.26/1.26_nonstops.txt",
                server->base + "1.26/1.26_onis.txt", server->base + "1.26/1.26_cdtitles.txt",
                server->base + "1.26/1.26_metrics.txt", server->base + "1.26/1.26_ejecutable.txt",
                server->base + "1.26/1.26_others.txt"}),
            first);
  EXPECT_EQ(3u + 5 * 8, server->requests.size());
}

// A snapshot spares only the fetches of files a later version replaces.
TEST_F(UpdateRunTest, ARunOfOneVersionAsksForNoSnapshot) {
  EXPECT_EQ(0, run("1.25", "1.26"));
  EXPECT_EQ((std::vector<std::string>{"1.26"}), list_applied());
  for (const std::string& request : server->requests)
    EXPECT_EQ(std::string::npos, request.find("snapshot")) << request;
}

TEST_F(UpdateRunTest, LongRunsApplyEveryVersionOnce) {
  struct { const char* installed; const char* published; size_t count; const char* last; } cases[] = {
      {"0.00", "0.06", 6, "0.06"},
      {"0.00", "9.99", 999, "9.99"},
      {"no number", "0.02", 2, "0.02"},
  };
  for (const auto& c : cases) {
    out.str("");
    EXPECT_EQ(0, run(c.installed, c.published));
    std::vector<std::string> applied = list_applied();
    ASSERT_EQ(c.count, applied.size()) << c.published;
    for (size_t k = 0; k < applied.size(); ++k)
      EXPECT_EQ(format_version(static_cast<long long>(k) + 1), applied[k]);
    EXPECT_EQ(c.last, read_file(root + kRecord));
  }
}

TEST_F(UpdateRunTest, InstalledAheadOfTheServerRecordsTheServer) {
  EXPECT_EQ(0, run("1.30", "1.25"));
  EXPECT_TRUE(list_applied().empty());
  EXPECT_EQ("YOUR GAME IS NOW UP TO DATE!!!\n", out.str());
  EXPECT_EQ("1.25", read_file(root + kRecord));
}

TEST_F(UpdateRunTest, MissingRecordFetchesNothing) {
  EXPECT_EQ(1, get_total_actualization(target));
  EXPECT_TRUE(server->requests.empty());
  EXPECT_EQ("", out.str());
  EXPECT_NE(std::string::npos, err.str().find("data_version.bin"));
  EXPECT_FALSE(path_exists(root + kRecord));
}

TEST_F(UpdateRunTest, UnusableServerVersionChangesNothing) {
  struct { transfer_outcome outcome; const char* body; } cases[] = {
      {transfer_outcome::absent, "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">"},
      {transfer_outcome::failed, ""},
      {transfer_outcome::arrived, "<html>maintenance</html>"},
      {transfer_outcome::arrived, "-1.00"},
      {transfer_outcome::arrived, "50000"},
      {transfer_outcome::arrived, ""},
  };
  for (const auto& c : cases) {
    out.str("");
    err.str("");
    write_file(root + kRecord, "1.00");
    server->answers[server->base + "actual_version.txt"] = {c.outcome, c.body};
    EXPECT_EQ(1, get_total_actualization(target)) << c.body;
    EXPECT_EQ("", out.str());
    EXPECT_NE(std::string::npos, err.str().find(server->base + "actual_version.txt")) << err.str();
    EXPECT_EQ("1.00", read_file(root + kRecord));
  }
}

TEST_F(UpdateRunTest, FailureStopsTheRunAndRecordsWhatWasDone) {
  server->answers[server->base + "1.02/1.02_onis.txt"] = {transfer_outcome::failed, ""};
  EXPECT_EQ(1, run("1.00", "1.03"));
  EXPECT_EQ((std::vector<std::string>{"1.01", "1.02"}), list_applied());
  EXPECT_EQ("1.01", read_file(root + kRecord));
  EXPECT_EQ(std::string::npos, out.str().find("NOW UP TO DATE"));
  EXPECT_EQ(server->base + "1.02/1.02_onis.txt", server->requests.back());
  EXPECT_NE(std::string::npos, err.str().find("1.02/1.02_onis.txt"));
  EXPECT_NE(std::string::npos, err.str().find("Run the updater again"));

  // The next run goes on from 1.02.
  server->answers.erase(server->base + "1.02/1.02_onis.txt");
  out.str("");
  EXPECT_EQ(0, get_total_actualization(target));
  EXPECT_EQ((std::vector<std::string>{"1.02", "1.03"}), list_applied());
  EXPECT_EQ("1.03", read_file(root + kRecord));
}

TEST_F(UpdateRunTest, FailureInTheFirstVersionLeavesTheRecord) {
  server->answers[server->base + "1.01/1.01_songs.txt"] = {transfer_outcome::failed, ""};
  EXPECT_EQ(1, run("1.00 ", "1.03"));
  EXPECT_EQ("1.00 ", read_file(root + kRecord));
  EXPECT_NE(std::string::npos, err.str().find("stays 1.00"));
}

// Three versions, each a new executable; the first brings metrics too.
struct CatchUpTest : UpdateRunTest {
  void SetUp() override {
    UpdateRunTest::SetUp();
    for (std::string v : {"1.01", "1.02", "1.03"}) {
      publish_text(server, v + "/" + v + "_ejecutable.txt", "1");
      publish_text(server, v + "/Korvanth.exe", "exe of " + v);
    }
    publish_text(server, "1.01/1.01_metrics.txt", "1");
    publish_text(server, "1.01/metrics.ini", "metrics");
  }
  // The files asked for, in order, manifests and the run's texts left out.
  std::vector<std::string> list_file_requests() {
    std::vector<std::string> files;
    for (const std::string& request : server->requests)
      if (request.find(".txt") == std::string::npos) files.push_back(request.substr(server->base.size()));
    return files;
  }
};

TEST_F(CatchUpTest, WithASnapshotEachFileIsFetchedOnce) {
  EXPECT_EQ(0, run("1.00", "1.03"));
  std::string without_snapshot = out.str();
  EXPECT_EQ((std::vector<std::string>{"1.01/metrics.ini", "1.01/Korvanth.exe", "1.02/Korvanth.exe",
                                      "1.03/Korvanth.exe"}),
            list_file_requests());

  version_snapshot snapshot;
  snapshot.hundredths = 103;
  snapshot.entries["Program/Korvanth.exe"] = {std::string(64, 'a'), 10, 103, "Korvanth.exe",
                                              "Program/Korvanth.exe"};
  snapshot.entries["Themes/Velmoor/metrics.ini"] = {std::string(64, 'b'), 7, 101, "metrics.ini",
                                                    "Themes/Velmoor/metrics.ini"};
  publish_text(server, get_snapshot_path(103), format_snapshot(snapshot));
  remove_tree(root + "/Program");
  remove_tree(root + "/Themes");
  server->requests.clear();
  out.str("");
  EXPECT_EQ(0, run("1.00", "1.03"));
  EXPECT_EQ(without_snapshot, out.str());
  EXPECT_EQ("", err.str());
  EXPECT_EQ((std::vector<std::string>{"1.01/metrics.ini", "1.03/Korvanth.exe"}), list_file_requests());
  EXPECT_EQ("exe of 1.03", read_file(root + "/Program/Korvanth.exe"));
  EXPECT_EQ("metrics", read_file(root + "/Themes/Velmoor/metrics.ini"));
  EXPECT_EQ("1.03", read_file(root + kRecord));
}

// Fetched ahead, each version's manifests and the index after it go out
// with the files of the version before, so that after the first version a
// version waits only for its own files; the console and the files fetched
// are those of a run that asks for each text when it needs it.
TEST_F(CatchUpTest, TextsFetchedAheadSpareRoundTripsAndChangeNothingElse) {
  EXPECT_EQ(0, run("1.00", "1.03"));
  std::string plain = out.str();
  std::vector<std::string> plain_files = list_file_requests();

  remove_tree(root + "/Program");
  remove_tree(root + "/Themes");
  server->requests.clear();
  server->round_trips = 0;
  out.str("");
  target.remote = add_texts_ahead(make_fake_steps(server));
  EXPECT_EQ(0, run("1.00", "1.03"));
  EXPECT_EQ(plain, out.str());
  EXPECT_EQ("", err.str());
  EXPECT_EQ(plain_files, list_file_requests());
  // The version; the snapshot with 1.01's index; whether the installed
  // version has an index, since 1.01 has none; 1.01's manifests with 1.02's
  // index; 1.01's metrics with 1.02's manifests and 1.03's index; 1.01's
  // executable; 1.02's executable with 1.03's manifests; 1.03's executable.
  EXPECT_EQ(8u, server->round_trips);
  EXPECT_EQ("1.03", read_file(root + kRecord));
}

// A snapshot that cannot be used is left aside: it only spares fetches, and
// every file is still checked against its version's index. One that cannot
// be fetched stops the run before anything, as any failed text does.
TEST_F(CatchUpTest, ASnapshotThatCannotBeUsedIsLeftAside) {
  for (std::string text : {std::string("snapshot 1.02\n"), std::string("snapshot 1.03\nnonsense\n")}) {
    SCOPED_TRACE(text);
    publish_text(server, get_snapshot_path(103), text);
    remove_tree(root + "/Program");
    server->requests.clear();
    out.str("");
    err.str("");
    EXPECT_EQ(0, run("1.00", "1.03"));
    EXPECT_NE(std::string::npos, err.str().find("warning: the snapshot of update 1.03")) << err.str();
    EXPECT_NE(std::string::npos, err.str().find("it is not used")) << err.str();
    EXPECT_EQ((std::vector<std::string>{"1.01/metrics.ini", "1.01/Korvanth.exe", "1.02/Korvanth.exe",
                                        "1.03/Korvanth.exe"}),
              list_file_requests());
    EXPECT_EQ("exe of 1.03", read_file(root + "/Program/Korvanth.exe"));
    EXPECT_EQ("1.03", read_file(root + kRecord));
  }
  server->answers[server->base + get_snapshot_path(103)] = {transfer_outcome::failed, ""};
  remove_tree(root + "/Program");
  out.str("");
  err.str("");
  EXPECT_EQ(1, run("1.00", "1.03"));
  EXPECT_EQ("", out.str());
  EXPECT_NE(std::string::npos, err.str().find("the installed version stays 1.00")) << err.str();
  EXPECT_FALSE(path_exists(root + "/Program"));
  EXPECT_EQ("1.00", read_file(root + kRecord));
}

}  // namespace
