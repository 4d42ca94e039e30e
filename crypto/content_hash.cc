#include "content_hash.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform.h"
#include "sha256.h"
#include "text.h"

const size_t kHashAheadBytes = 4u << 20;

namespace {

// The pieces handed from the receiving thread to the hashing one; pieces
// this large keep the hand-overs rare.
const size_t kHashPieceBytes = 256u << 10;
const size_t kHashPieces = kHashAheadBytes / kHashPieceBytes;

// The threads of start_hash_beside's hashers running now.
std::atomic<unsigned> hashing_threads{0};

// The thread of a hasher of start_hash_beside's and what it has been handed.
// Until it is joined, only that thread touches the hasher's context.
struct hash_thread {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::vector<char>> waiting;  // in the order they arrived
  std::vector<std::vector<char>> spare;   // hashed, to be filled again
  size_t pieces = 0;                      // made so far, at most kHashPieces
  bool ending = false;                    // nothing more will be handed over
  std::string error;                      // the thread's first failure
  std::thread thread;
};

}  // namespace

struct content_hasher_state {
  sha256_context_ptr context;  // null once something failed
  std::string error;           // the first failure
  std::unique_ptr<hash_thread> beside;  // hashing on a thread of its own
  std::vector<char> filling;            // the piece not yet handed over

  ~content_hasher_state();
};

namespace {

void hash_pieces(hash_thread* worker, sha256_context* context) {
  std::unique_lock<std::mutex> held(worker->lock);
  for (;;) {
    worker->changed.wait(held, [worker] { return !worker->waiting.empty() || worker->ending; });
    if (worker->waiting.empty()) return;
    std::vector<char> piece = std::move(worker->waiting.front());
    worker->waiting.pop_front();
    bool failed = !worker->error.empty();
    held.unlock();
    std::string error;
    if (!failed) error = add_to_sha256(context, piece.data(), piece.size());
    piece.clear();
    held.lock();
    if (worker->error.empty()) worker->error = error;
    worker->spare.push_back(std::move(piece));
    // The only other thread that waits is the one that hands pieces over.
    worker->changed.notify_one();
  }
}

// Starts `worker`'s thread, hashing into `context`. Returns why the system
// would not start it, empty on success. std::thread's constructor says so
// only by throwing std::system_error, so it is caught here, at its one call,
// and becomes the reason.
std::string start_hash_thread(hash_thread* worker, sha256_context* context) {
  try {
    worker->thread = std::thread(hash_pieces, worker, context);
  } catch (const std::system_error& refused) {
    return std::string("cannot start a thread to hash on: ") + refused.what();
  }
  return "";
}

// Hands the piece being filled to the thread, and takes an empty one to fill
// next, waiting while the thread is kHashAheadBytes behind.
void hand_over(content_hasher_state* state) {
  hash_thread& worker = *state->beside;
  std::unique_lock<std::mutex> held(worker.lock);
  if (!state->filling.empty()) {
    worker.waiting.push_back(std::move(state->filling));
    worker.changed.notify_one();
  }
  if (worker.spare.empty() && worker.pieces == kHashPieces)
    worker.changed.wait(held, [&worker] { return !worker.spare.empty(); });
  if (!worker.spare.empty()) {
    state->filling = std::move(worker.spare.back());
    worker.spare.pop_back();
  } else {
    ++worker.pieces;
    state->filling = std::vector<char>();
    state->filling.reserve(kHashPieceBytes);
  }
}

// Waits for the thread to hash everything handed over (or only to end, when
// `abandon`), and takes back the context.
void join_hash_thread(content_hasher_state* state, bool abandon) {
  hash_thread& worker = *state->beside;
  {
    std::lock_guard<std::mutex> held(worker.lock);
    if (abandon) worker.waiting.clear();
    worker.ending = true;
  }
  worker.changed.notify_all();
  worker.thread.join();
  if (!worker.error.empty() && state->context) {
    state->error = worker.error;
    state->context.reset();
  }
  state->beside.reset();
  --hashing_threads;
}

}  // namespace

content_hasher_state::~content_hasher_state() {
  if (beside) join_hash_thread(this, true);
}

std::string start_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready ? "" : "the signature library could not start";
}

content_hasher start_hash() {
  content_hasher hasher;
  hasher.state = std::make_shared<content_hasher_state>();
  result<sha256_context_ptr> context = start_sha256();
  hasher.state->context = std::move(context.value);
  hasher.state->error = context.error;
  return hasher;
}

content_hasher start_hash_beside() {
  content_hasher hasher = start_hash();
  content_hasher_state& state = *hasher.state;
  unsigned others = std::thread::hardware_concurrency();
  others = others > 1 ? others - 1 : 0;
  unsigned running = hashing_threads.load();
  do {
    if (!state.context || running >= others) return hasher;
  } while (!hashing_threads.compare_exchange_weak(running, running + 1));
  auto worker = std::make_unique<hash_thread>();
  if (!start_hash_thread(worker.get(), state.context.get()).empty()) {
    --hashing_threads;  // no thread to spare: hashed on the caller's instead
    return hasher;
  }
  state.beside = std::move(worker);
  hand_over(&state);
  return hasher;
}

void add_to_hash(content_hasher hasher, const char* data, size_t size) {
  content_hasher_state& state = *hasher.state;
  if (state.beside) {
    while (size > 0) {
      size_t taken = std::min(size, kHashPieceBytes - state.filling.size());
      state.filling.insert(state.filling.end(), data, data + taken);
      data += taken;
      size -= taken;
      if (state.filling.size() == kHashPieceBytes) hand_over(&state);
    }
    return;
  }
  if (!state.context) return;
  state.error = add_to_sha256(state.context.get(), data, size);
  if (!state.error.empty()) state.context.reset();
}

result<std::string> finish_hash(content_hasher hasher) {
  content_hasher_state& state = *hasher.state;
  if (state.beside) {
    if (!state.filling.empty()) {
      std::lock_guard<std::mutex> held(state.beside->lock);
      state.beside->waiting.push_back(std::move(state.filling));
    }
    join_hash_thread(&state, false);
  }
  if (!state.context) return fail("cannot compute SHA-256: " + state.error);
  result<std::string> digest = finish_sha256(state.context.get());
  state.context.reset();
  if (!digest.ok()) {
    state.error = digest.error;
    return fail("cannot compute SHA-256: " + digest.error);
  }
  return encode_hex(digest.value);
}

result<std::string> compute_sha256(std::string data) {
  content_hasher hasher = start_hash();
  add_to_hash(hasher, data.data(), data.size());
  return finish_hash(hasher);
}

result<long long> add_file_to_hash(content_hasher hasher, std::string path) {
  result<file_ptr> file = open_for_reading(path);
  if (!file.ok()) return fail("cannot read " + path + ": " + file.error);
  std::vector<char> buffer(256 * 1024);
  long long total = 0;
  size_t got = 0;
  while ((got = fread(buffer.data(), 1, buffer.size(), file.value.get())) > 0) {
    add_to_hash(hasher, buffer.data(), got);
    total += static_cast<long long>(got);
  }
  if (ferror(file.value.get())) return fail("cannot read " + path);
  // A thread's failure shows only when the hash is finished.
  const content_hasher_state& state = *hasher.state;
  if (!state.beside && !state.context) return fail("cannot compute SHA-256: " + state.error);
  return total;
}

result<file_hash> hash_file(std::string path) {
  content_hasher hasher = start_hash();
  result<long long> size = add_file_to_hash(hasher, path);
  if (!size.ok()) return fail(size.error);
  result<std::string> sha256 = finish_hash(hasher);
  if (!sha256.ok()) return fail(sha256.error);
  return file_hash{sha256.value, size.value};
}
