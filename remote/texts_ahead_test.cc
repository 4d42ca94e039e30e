/*
 * Tests add_texts_ahead against recording steps that answer at once and log every round trip. The
 * tests check four behaviours. Prefetched texts cost one batch and are handed out once each.
 * Queued texts ride after the next batch's files without appearing in its events. A queued text
 * asked for early is fetched alone and dropped from the queue. A failed file abandons the queued
 * texts, which are then fetched on demand.
 */
#include "texts_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Steps that answer every address with its own name and record each round
// trip: a batch of fetch_files, or a single fetch_text.
struct recording_server {
  std::vector<std::vector<std::string>> rounds;
  std::string failing;  // this address fails, and abandons what comes after it
};

remote_steps make_recording_steps(std::shared_ptr<recording_server> server) {
  remote_steps steps;
  steps.fetch_text = [server](std::string url) {
    server->rounds.push_back({url});
    fetch_result result;
    result.outcome = transfer_outcome::arrived;
    result.body = "body of " + url;
    return result;
  };
  steps.fetch_files = [server](std::vector<fetch_request> fetches, fetch_events events) {
    server->rounds.emplace_back();
    for (size_t i = 0; i < fetches.size(); ++i) {
      server->rounds.back().push_back(fetches[i].url);
      if (events.on_start) events.on_start(i);
      fetch_result result;
      result.outcome = fetches[i].url == server->failing ? transfer_outcome::failed : transfer_outcome::arrived;
      // Only fetches without a destination path, which are the texts, carry a body in their
      // answer.
      if (fetches[i].path.empty()) result.body = "body of " + fetches[i].url;
      events.on_done(i, result);
      // Stopping here mimics the batch rule that nothing after the first failure is reported.
      if (result.outcome == transfer_outcome::failed) return;
    }
  };
  return steps;
}

struct TextsAheadTest : testing::Test {
  std::shared_ptr<recording_server> server = std::make_shared<recording_server>();
  remote_steps steps = add_texts_ahead(make_recording_steps(server));
  using rounds = std::vector<std::vector<std::string>>;

  // Runs a batch of `files`, returning the indexes its events reported.
  std::vector<size_t> fetch_files(std::vector<std::string> files) {
    std::vector<fetch_request> fetches;
    for (const std::string& url : files) fetches.push_back({url, "/install/" + url, content_check(), {}, {}});
    std::vector<size_t> done;
    fetch_events events;
    // Guards that no text's index leaks into the caller's start events.
    events.on_start = [&](size_t index) { EXPECT_LT(index, files.size()); };
    events.on_done = [&](size_t index, fetch_result) { done.push_back(index); };
    steps.fetch_files(fetches, events);
    return done;
  }
};

TEST_F(TextsAheadTest, TextsFetchedTogetherAreHandedOutOnce) {
  steps.prefetch_texts({"index", "manifest", "index"});
  steps.prefetch_texts({"manifest"});  // already here: no round trip
  EXPECT_EQ((rounds{{"index", "manifest"}}), server->rounds);
  EXPECT_EQ("body of index", steps.fetch_text("index").body);
  EXPECT_EQ("body of manifest", steps.fetch_text("manifest").body);
  EXPECT_EQ(1u, server->rounds.size());
  steps.fetch_text("index");  // handed out already: asked again
  EXPECT_EQ((rounds{{"index", "manifest"}, {"index"}}), server->rounds);
}

TEST_F(TextsAheadTest, QueuedTextsGoAfterTheNextBatchOfFiles) {
  steps.queue_texts({"next index", "next manifest"});
  EXPECT_TRUE(server->rounds.empty());
  // Only indexes 0 and 1 are reported, though the server carried four requests in the round.
  EXPECT_EQ((std::vector<size_t>{0, 1}), fetch_files({"a.png", "b.png"}));
  EXPECT_EQ((rounds{{"a.png", "b.png", "next index", "next manifest"}}), server->rounds);
  EXPECT_EQ("body of next manifest", steps.fetch_text("next manifest").body);
  fetch_files({"c.png"});  // the queue was emptied
  EXPECT_EQ((rounds{{"a.png", "b.png", "next index", "next manifest"}, {"c.png"}}), server->rounds);
}

TEST_F(TextsAheadTest, AQueuedTextAskedForFirstIsFetchedOnce) {
  steps.queue_texts({"asked now", "later"});
  // Prefetching "later" removes it from the queue, so the next batch will not carry it again.
  steps.prefetch_texts({"later"});
  EXPECT_EQ("body of asked now", steps.fetch_text("asked now").body);
  fetch_files({"a.png"});
  // The prefetch is round one, the direct ask is round two, and the batch carries only a.png
  // because both queued texts had left the queue.
  EXPECT_EQ((rounds{{"later"}, {"asked now"}, {"a.png"}}), server->rounds);
}

TEST_F(TextsAheadTest, AFailedFileLeavesQueuedTextsToBeAskedForAgain) {
  server->failing = "a.png";
  steps.queue_texts({"next index"});
  // Only index 0 is reported; "next index" came after the failure, so its answer was never stored.
  EXPECT_EQ((std::vector<size_t>{0}), fetch_files({"a.png"}));
  steps.fetch_text("next index");
  EXPECT_EQ((rounds{{"a.png"}, {"next index"}}), server->rounds);
}

}  // namespace
