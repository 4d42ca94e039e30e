// Arrived files on their way into place, flushed and renamed on a thread of
// their own so that the transfers go on while the disk catches up.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "replace_file.h"

// What a patch must make of the target's present copy.
struct patch_result {
  bool wanted = false;  // false: the task's file is the target's new content itself
  std::string sha256;   // lower-case hex
  long long size = 0;
};

// One arrived file: in its temporary, or still in memory (`body`) when
// `temp` has no file. With `patched.wanted` it is a patch, applied to the
// target's present copy before the result goes into place.
struct commit_task {
  size_t index = 0;  // the caller's, handed back with the outcome
  temp_file temp;
  std::string target;
  std::string body;
  patch_result patched;
};

// What became of a task: empty `error` when the file is in place. A patch
// that made nothing worth keeping leaves the target as it was, with
// `patch_failed` set, so that the caller can fetch the whole file instead.
struct commit_outcome {
  size_t index = 0;
  std::string error;
  bool patch_failed = false;
};

// The queue and its thread. The thread starts with the first task; the
// destructor waits for every task handed over, then joins it, on every path
// out of the owner's scope.
struct commit_queue {
  // `on_committed` is called on the queue's thread after each group of tasks
  // ends, e.g. to wake the thread that takes the outcomes.
  explicit commit_queue(std::function<void()> on_committed);
  ~commit_queue();
  commit_queue(const commit_queue&) = delete;
  commit_queue& operator=(const commit_queue&) = delete;

  std::function<void()> on_committed;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<commit_task> waiting;
  std::vector<commit_outcome> ended;
  size_t waiting_bytes = 0;  // of bodies in memory
  bool closing = false;
  std::thread thread;
};

// Queues `task`; its outcome comes back through take_committed.
void hand_over(commit_queue* queue, commit_task task);

// The outcomes of the tasks that ended since the last call.
std::vector<commit_outcome> take_committed(commit_queue* queue);

// How many bytes of bodies held in memory wait in the queue.
size_t count_waiting_bytes(commit_queue* queue);
