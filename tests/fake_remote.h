// An update server in memory, for tests of the run and the categories that
// need no network.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fetch_types.h"

struct fake_answer {
  transfer_outcome outcome = transfer_outcome::arrived;
  std::string body;
};

struct fake_server {
  std::string base = "http://fake/game_data/";
  std::map<std::string, fake_answer> answers;  // by address; others are absent
  std::vector<std::string> requests;           // every address asked for, in order
  size_t round_trips = 0;                      // calls of fetch_text and of fetch_files
  // Files fetched together: a batch starts this many, then ends them last
  // first, as a slow first file would on a real server.
  size_t in_flight = 1;
};

// Steps that answer from `server`. fetch_files keeps a text's body (a fetch
// with no path) in its result and writes a file's body to the
// destination, and fails, like a real download, when it cannot be written; it
// keeps the rules of fetch_files_step on what ends and what is abandoned.
remote_steps make_fake_steps(std::shared_ptr<fake_server> server);

// Adds an arrived answer for `path` under the server base.
void publish_text(std::shared_ptr<fake_server> server, std::string path, std::string body);
