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

bool start_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

content_hasher start_hash() {
  content_hasher hasher;
  hasher.state = std::make_shared<content_hasher_state>();
  hasher.state->context = start_sha256(&hasher.state->error);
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
  try {
    worker->thread = std::thread(hash_pieces, worker.get(), state.context.get());
  } catch (const std::system_error&) {
    --hashing_threads;  // no thread to spare: hashed here instead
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

std::string finish_hash(content_hasher hasher, std::string* sha256) {
  content_hasher_state& state = *hasher.state;
  if (state.beside) {
    if (!state.filling.empty()) {
      std::lock_guard<std::mutex> held(state.beside->lock);
      state.beside->waiting.push_back(std::move(state.filling));
    }
    join_hash_thread(&state, false);
  }
  if (!state.context) return "cannot compute SHA-256: " + state.error;
  std::string digest;
  std::string error = finish_sha256(state.context.get(), &digest);
  state.context.reset();
  if (!error.empty()) {
    state.error = error;
    return "cannot compute SHA-256: " + error;
  }
  *sha256 = encode_hex(digest);
  return "";
}

std::string compute_sha256(std::string data) {
  content_hasher hasher = start_hash();
  add_to_hash(hasher, data.data(), data.size());
  std::string sha256;
  if (!finish_hash(hasher, &sha256).empty()) return "";
  return sha256;
}

bool add_file_to_hash(content_hasher hasher, std::string path, long long* size) {
  std::string error;
  file_ptr file = open_for_reading(path, &error);
  if (!file) return false;
  std::vector<char> buffer(256 * 1024);
  long long total = 0;
  size_t got = 0;
  while ((got = fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
    add_to_hash(hasher, buffer.data(), got);
    total += static_cast<long long>(got);
  }
  // A thread's failure shows only when the hash is finished.
  if (ferror(file.get()) || (!hasher.state->beside && !hasher.state->context)) return false;
  *size = total;
  return true;
}

bool hash_file(std::string path, std::string* sha256, long long* size) {
  content_hasher hasher = start_hash();
  long long length = 0;
  if (!add_file_to_hash(hasher, path, &length)) return false;
  std::string digest;
  if (!finish_hash(hasher, &digest).empty()) return false;
  *sha256 = digest;
  *size = length;
  return true;
}
