#include "commit_queue.h"

#include <iterator>

#include "file_patch.h"
#include "platform.h"

namespace {

// Writes a body held in memory to a new temporary beside its target.
std::string write_out(commit_task* task) {
  if (task->temp.file) return "";
  task->temp = create_temp_beside(task->target);
  if (!task->temp.file) return task->temp.error;
  std::string reason = append_bytes(task->temp.file.get(), task->body.data(), task->body.size());
  // Handed to the system now, a full disk shows here, with the size needed.
  if (reason.empty()) reason = flush_stream(task->temp.file.get());
  if (reason.empty()) return "";
  discard_temp_file(std::move(task->temp));
  return describe_write_failure(task->target, reason, static_cast<long long>(task->body.size()));
}

// Puts in the task's temporary what its patch makes of the target: the
// patch's own temporary goes, and the result, checked against what it must
// be, takes its place. Returns why not, the task's temporary then gone.
std::string apply_patch_task(commit_task* task) {
  temp_file patch = std::move(task->temp);
  std::string error = close_file(std::move(patch.file));
  temp_file made = create_temp_beside(task->target);
  if (error.empty() && !made.file) error = made.error;
  if (error.empty()) {
    result<std::string> sha256 =
        apply_patch_to_temp(task->target, patch.temp_path, task->patched.size, made.file.get());
    if (!sha256.ok()) error = sha256.error;
    else if (sha256.value != task->patched.sha256)
      error = "the patch for " + task->target + " made other content than expected";
  }
  discard_temp_file(std::move(patch));
  if (!error.empty()) {
    if (made.file) discard_temp_file(std::move(made));
    return error;
  }
  task->temp = std::move(made);
  return "";
}

// Writes out and commits one group of tasks; an outcome for each.
std::vector<commit_outcome> commit_group(std::vector<commit_task> tasks) {
  std::vector<commit_outcome> outcomes(tasks.size());
  std::vector<temp_file> temps;
  std::vector<size_t> committed;  // by temp: its task
  for (size_t i = 0; i < tasks.size(); ++i) {
    outcomes[i].index = tasks[i].index;
    outcomes[i].error = write_out(&tasks[i]);
    if (outcomes[i].error.empty() && tasks[i].patched.wanted) {
      outcomes[i].error = apply_patch_task(&tasks[i]);
      outcomes[i].patch_failed = !outcomes[i].error.empty();
    }
    if (!outcomes[i].error.empty()) continue;
    temps.push_back(std::move(tasks[i].temp));
    committed.push_back(i);
  }
  std::vector<std::string> errors = commit_temp_files(std::move(temps));
  for (size_t k = 0; k < committed.size(); ++k) outcomes[committed[k]].error = errors[k];
  return outcomes;
}

void run_commits(commit_queue* queue) {
  std::unique_lock<std::mutex> lock(queue->mutex);
  for (;;) {
    queue->wake.wait(lock, [&] { return queue->closing || !queue->waiting.empty(); });
    if (queue->waiting.empty()) return;
    // What arrived while the last group was being committed goes as one
    // group, so the disk's flushes are shared.
    std::vector<commit_task> tasks(std::make_move_iterator(queue->waiting.begin()),
                                   std::make_move_iterator(queue->waiting.end()));
    queue->waiting.clear();
    lock.unlock();
    size_t bytes = 0;
    for (const commit_task& task : tasks) bytes += task.body.size();
    std::vector<commit_outcome> outcomes = commit_group(std::move(tasks));
    lock.lock();
    queue->waiting_bytes -= bytes;
    queue->ended.insert(queue->ended.end(), outcomes.begin(), outcomes.end());
    if (queue->on_committed) queue->on_committed();
  }
}

}  // namespace

commit_queue::commit_queue(std::function<void()> on_committed) : on_committed(on_committed) {}

commit_queue::~commit_queue() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    closing = true;
    wake.notify_one();
  }
  if (thread.joinable()) thread.join();
}

void hand_over(commit_queue* queue, commit_task task) {
  std::lock_guard<std::mutex> lock(queue->mutex);
  if (!queue->thread.joinable()) queue->thread = std::thread(run_commits, queue);
  queue->waiting_bytes += task.body.size();
  queue->waiting.push_back(std::move(task));
  queue->wake.notify_one();
}

std::vector<commit_outcome> take_committed(commit_queue* queue) {
  std::lock_guard<std::mutex> lock(queue->mutex);
  return std::move(queue->ended);
}

size_t count_waiting_bytes(commit_queue* queue) {
  std::lock_guard<std::mutex> lock(queue->mutex);
  return queue->waiting_bytes;
}
