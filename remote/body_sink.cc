#include "body_sink.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "error_page.h"
#include "platform.h"

const long long kInMemoryBodyBytes = 256 * 1024;
const long long kHashBesideBytes = 8ll << 20;

namespace {

// How much of a file is written between two starts of writeback.
const size_t kWritebackBytes = 16u << 20;

content_hasher start_body_hash(const body_sink& sink) {
  return sink.hash_beside ? start_hash_beside() : start_hash();
}

// Counts a piece of a file's body and adds it to its hash.
void note_body(body_sink* sink, const char* data, size_t size) {
  sink->body_bytes += static_cast<long long>(size);
  if (sink->hashing) add_to_hash(sink->hasher, data, size);
}

size_t take_text(body_sink* sink, const char* data, size_t size) {
  if (sink->text.size() + size > sink->limit) {
    sink->over_limit = true;
    return 0;
  }
  sink->text.append(data, size);
  return size;
}

// Notes why the disk refused the body of an answer that announced `length`
// bytes (-1: it did not), which the player is told with the size needed.
void note_write_failure(body_sink* sink, std::string reason, long long length) {
  sink->write_error = describe_write_failure(sink->target, reason, length);
}

// Writes a piece to the sink's file; 0 when the disk refused it.
size_t write_to_file(body_sink* sink, const char* data, size_t size, long long length) {
  std::string reason = append_bytes(sink->temp.file.get(), data, size);
  if (!reason.empty()) {
    note_write_failure(sink, reason, length);
    return 0;
  }
  sink->unflushed += size;
  if (sink->unflushed >= kWritebackBytes) {
    // Writing back while the rest arrives spares the final flush a long wait.
    start_writeback(sink->temp.file.get());
    sink->unflushed = 0;
  }
  return size;
}

// Moves what the sink holds in memory to a new temporary; false when it
// cannot be made or written, the sink saying why.
bool open_temporary(body_sink* sink, long long length) {
  sink->temp = create_temp_beside(sink->target);
  if (!sink->temp.file) {
    sink->open_error = sink->temp.error;
    return false;
  }
  std::string reason = append_bytes(sink->temp.file.get(), sink->text.data(), sink->text.size());
  if (!reason.empty()) {
    note_write_failure(sink, reason, length);
    return false;
  }
  sink->text.clear();
  sink->text.shrink_to_fit();
  return true;
}

size_t take_file_body(body_sink* sink, const char* data, size_t size, long long length) {
  if (sink->head.size() < kErrorPageSignatureBytes)
    sink->head.append(data, std::min(kErrorPageSignatureBytes - sink->head.size(), size));
  note_body(sink, data, size);
  if (!sink->placed) {
    sink->placed = true;
    if ((length < 0 || length > kInMemoryBodyBytes) && !open_temporary(sink, length)) return 0;
  }
  if (!sink->temp.file) {
    if (static_cast<long long>(sink->text.size() + size) <= kInMemoryBodyBytes) {
      sink->text.append(data, size);
      return size;
    }
    if (!open_temporary(sink, length)) return 0;  // more than the server announced
  }
  return write_to_file(sink, data, size, length);
}

// A 206 goes on after what the partial holds; a 200 is the whole body, so the
// partial starts over; any other answer is no part of the file.
size_t take_partial_body(body_sink* sink, const char* data, size_t size, long status,
                         long long length) {
  if (!sink->status_checked) {
    sink->status_checked = true;
    if (status == 206 && sink->resume_from > 0) {
      if (sink->range_start != sink->resume_from) {
        // Not where the partial ends: it cannot be trusted to join up.
        sink->range_mismatch = true;
        sink->open_error = start_partial_over(sink);
        return 0;
      }
    } else if (status == 200) {
      if (sink->resume_from > 0) {
        sink->open_error = start_partial_over(sink);
        if (!sink->open_error.empty()) return 0;
      }
    } else {
      sink->ignoring_body = true;
    }
  }
  if (sink->ignoring_body) return size;
  note_body(sink, data, size);
  return write_to_file(sink, data, size, length);
}

}  // namespace

body_sink make_text_sink(size_t limit) {
  body_sink sink;
  sink.limit = limit;
  return sink;
}

body_sink make_file_sink(std::string target, content_check expected) {
  body_sink sink;
  sink.into_file = true;
  sink.target = target;
  sink.hashing = expected.known;
  sink.hash_beside = expected.known && expected.size >= kHashBesideBytes;
  if (expected.known) sink.hasher = start_body_hash(sink);
  return sink;
}

std::string open_resumable(body_sink* sink, content_check expected) {
  sink->partial = true;
  sink->placed = true;
  sink->temp = open_partial(sink->target, expected.sha256);
  if (!sink->temp.file) return sink->temp.error;
  result<long long> held = add_file_to_hash(sink->hasher, sink->temp.temp_path);
  if (held.ok() && held.value < expected.size) {
    sink->body_bytes = held.value;
    sink->resume_from = held.value;
    return "";
  }
  // Unreadable, or as long as the file or longer: it cannot be the start of
  // what is missing, so the whole body is fetched again.
  return start_partial_over(sink);
}

size_t take_body(body_sink* sink, const char* data, size_t size, long status, long long length) {
  if (!sink->into_file) return take_text(sink, data, size);
  if (sink->partial) return take_partial_body(sink, data, size, status, length);
  return take_file_body(sink, data, size, length);
}

void take_header(body_sink* sink, std::string line) {
  for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (line.compare(0, 5, "http/") == 0) sink->range_start = -1;
  const char kName[] = "content-range:";
  if (line.compare(0, sizeof kName - 1, kName) != 0) return;
  size_t at = line.find("bytes", sizeof kName - 1);
  if (at == std::string::npos) return;
  at = line.find_first_not_of(" \t", at + 5);
  if (at == std::string::npos) return;
  long long start = 0;
  auto parsed = std::from_chars(line.data() + at, line.data() + line.size(), start);
  if (parsed.ec == std::errc() && parsed.ptr < line.data() + line.size() && *parsed.ptr == '-')
    sink->range_start = start;
}

std::string start_partial_over(body_sink* sink) {
  std::string error = restart_partial(&sink->temp);
  if (!error.empty()) return "cannot write " + sink->target + ": " + error;
  sink->hasher = start_body_hash(*sink);
  sink->body_bytes = 0;
  sink->resume_from = 0;
  return "";
}

void release_sink_file(body_sink* sink) {
  if (!sink->temp.file) return;
  if (sink->partial)
    keep_partial(std::move(sink->temp));
  else
    discard_temp_file(std::move(sink->temp));
}
