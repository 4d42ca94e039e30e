/*
 * Wraps a set of remote_steps so that texts are fetched before they are asked for. One texts_ahead
 * state is shared through a shared_ptr by every lambda this returns. It holds answers fetched but
 * not yet handed out, and addresses queued to ride with the next batch of files. prefetch_texts
 * and fetch_files fill the answers through run_with_texts, and fetch_text hands each out once
 * before falling back to the wrapped fetch_text.
 */
#include "texts_ahead.h"

#include <algorithm>
#include <map>
#include <memory>

namespace {

struct texts_ahead {
  std::map<std::string, fetch_result> answers;  // fetched ahead, not yet handed out
  std::vector<std::string> queued;             // to go with the next batch of files
};

bool contains(const std::vector<std::string>& urls, const std::string& url) {
  return std::find(urls.begin(), urls.end(), url) != urls.end();
}

void forget(std::vector<std::string>* urls, const std::string& url) {
  urls->erase(std::remove(urls->begin(), urls->end(), url), urls->end());
}

// Runs `files` with `texts` after them as one batch; the caller's events
// hear of the files only, and the texts' answers are kept. Texts last, so
// that the failure of one never stops a file.
void run_with_texts(const std::shared_ptr<texts_ahead>& state, const fetch_files_step& fetch_files,
                    std::vector<fetch_request> files, fetch_events events, std::vector<std::string> texts) {
  size_t count = files.size();
  for (const std::string& url : texts) files.push_back({url, "", content_check(), {}, {}});
  fetch_events inner = events;
  // Both event lambdas capture by reference, so the wrapped fetch_files must report every event
  // before it returns.
  inner.on_start = [&events, count](size_t index) {
    if (index < count && events.on_start) events.on_start(index);
  };
  inner.on_done = [&](size_t index, fetch_result result) {
    // Indexes past the files are texts: with two files and texts {"i", "m"}, index 2 stores "i"
    // and index 3 stores "m". A failed answer is kept just like one that arrived.
    if (index >= count)
      state->answers[texts[index - count]] = std::move(result);
    else if (events.on_done)
      events.on_done(index, std::move(result));
  };
  fetch_files(std::move(files), inner);
}

}  // namespace

remote_steps add_texts_ahead(remote_steps steps) {
  auto state = std::make_shared<texts_ahead>();
  remote_steps ahead;
  fetch_text_step fetch_text = steps.fetch_text;
  fetch_files_step fetch_files = steps.fetch_files;
  ahead.fetch_text = [state, fetch_text](std::string url) {
    auto found = state->answers.find(url);
    if (found != state->answers.end()) {
      fetch_result result = std::move(found->second);
      state->answers.erase(found);
      return result;
    }
    // A text asked for now leaves the queue, so the next batch does not fetch it a second time.
    forget(&state->queued, url);
    return fetch_text(url);
  };
  ahead.prefetch_texts = [state, fetch_files](std::vector<std::string> urls) {
    std::vector<std::string> texts;
    for (const std::string& url : urls) {
      // Skips texts already held and duplicates within this call, so {"index", "manifest",
      // "index"} costs two fetches.
      if (state->answers.count(url) > 0 || contains(texts, url)) continue;
      texts.push_back(url);
      forget(&state->queued, url);
    }
    // Runs with no files and empty caller events, so only the stored answers result from this
    // batch.
    if (!texts.empty()) run_with_texts(state, fetch_files, {}, fetch_events(), texts);
  };
  ahead.queue_texts = [state](std::vector<std::string> urls) {
    for (const std::string& url : urls)
      if (state->answers.count(url) == 0 && !contains(state->queued, url)) state->queued.push_back(url);
  };
  ahead.fetch_files = [state, fetch_files](std::vector<fetch_request> files, fetch_events events) {
    std::vector<std::string> texts;
    // swap empties the queue before the batch runs. If a file fails and the batch stops early,
    // texts after it are never answered, and fetch_text later asks the server for them.
    texts.swap(state->queued);
    run_with_texts(state, fetch_files, std::move(files), std::move(events), std::move(texts));
  };
  return ahead;
}
