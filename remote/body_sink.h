// Where the body of one try goes while it arrives: into memory for texts;
// for files, a small body of known size into memory (written out when it has
// arrived, so the transfer never waits on the disk for it), a larger one into
// a temporary beside the target, and a large file the index describes into
// its partial download, which a later try resumes. Knows nothing of libcurl:
// the caller passes in what the answer said.
#pragma once

#include <cstddef>
#include <string>

#include "content_hash.h"
#include "replace_file.h"
#include "transfer.h"

// The largest file body kept in memory until it is written out, and the
// smallest that resumes; dozens in flight stay within a few MiB.
extern const long long kInMemoryBodyBytes;

// The smallest body hashed on a thread of its own while it arrives; for a
// smaller one the thread's start would cost more than it saves.
extern const long long kHashBesideBytes;

struct body_sink {
  bool into_file = false;
  size_t limit = 0;          // into memory: the largest body taken
  std::string target;        // into a file: where it goes
  std::string text;          // into memory, and small files: the body
  bool over_limit = false;
  temp_file temp;            // the temporary or the partial download
  bool placed = false;       // in memory or in the temporary: decided
  std::string head;          // the body's first bytes, for the error-page check
  std::string write_error;   // why writing the file failed, in the player's words
  std::string open_error;    // why the file could not be made or started over
  size_t unflushed = 0;      // bytes written since writeback last started
  bool hashing = false;      // the index says what the body must be
  bool hash_beside = false;  // a large body: hashed on a thread of its own
  content_hasher hasher;
  long long body_bytes = 0;  // of the file; with a resumed partial, what it held counts
  bool partial = false;      // a resumable partial download
  long long resume_from = 0; // bytes asked to be skipped; 0: the whole body
  long long range_start = -1;   // where the answer's Content-Range starts
  bool status_checked = false;  // the answer's status was looked at
  bool ignoring_body = false;   // an answer that is not the file: nothing of it is kept
  bool range_mismatch = false;  // the server sent another part than asked for
};

// A sink that keeps a body of up to `limit` bytes in memory.
body_sink make_text_sink(size_t limit);

// A sink for the file `target`; with a known `expected` the body is hashed.
body_sink make_file_sink(std::string target, content_check expected);

// Readies a file sink for a large file the index describes: into its partial
// download, asking only for what it lacks (sink.resume_from). Returns why the
// partial cannot be used.
[[nodiscard]] std::string open_resumable(body_sink* sink, content_check expected);

// Takes `size` bytes of the body at `data`, from an answer with the HTTP
// `status` that announced `length` bytes (-1: it did not). Returns the bytes
// taken; fewer end the transfer (over the limit, or the disk refused them).
size_t take_body(body_sink* sink, const char* data, size_t size, long status, long long length);

// Takes one header line of an answer: a status line forgets what an earlier
// answer said, "Content-Range: bytes START-END/SIZE" sets range_start.
void take_header(body_sink* sink, std::string line);

// Empties the sink's partial download and forgets what it held, so that the
// whole body is taken from the start. Returns why not, or "".
[[nodiscard]] std::string start_partial_over(body_sink* sink);

// Lets go of the file of a try that did not arrive: a partial download is
// kept for the next try, a temporary removed.
void release_sink_file(body_sink* sink);
