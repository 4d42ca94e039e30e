// The benchmark's side of the real web server; not a test: scripts/bench.sh
// runs it.
//   korvanth_bench [MiB]                 time and memory of one large get_file
//   korvanth_bench authority DIR         a certificate authority in DIR, once
//   korvanth_bench serve ROOT PORT [CA_DIR]
//       serves ROOT on PORT (0: any free one; over TLS with HTTP/2, signed by
//       CA_DIR's authority, when given), prints "ready PORT" and, once told
//       to end by SIGTERM or SIGINT, what the server saw.
// The credentials are bench / Bench-Password.1 throughout.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "remote_steps.h"
#include "apache_server.h"
#include "temp_dir.h"

namespace {

const char kUser[] = "bench";
const char kPassword[] = "Bench-Password.1";

long max_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Downloads a generated file of `mebibytes` with get_file. Returns the exit status.
int measure_large_download(long mebibytes) {
  std::string dir = make_temp_dir();
  write_file(dir + "/www/game_data/1.01/Songs/Big/Big.ogg", "");
  {
    std::ofstream big(dir + "/www/game_data/1.01/Songs/Big/Big.ogg", std::ios::binary);
    std::string chunk(1 << 20, 'k');
    for (long i = 0; i < mebibytes; ++i) big.write(chunk.data(), static_cast<long>(chunk.size()));
  }
  apache_server server = start_apache(dir + "/www", kUser, kPassword);
  if (server.pid <= 0) {
    std::fprintf(stderr, "the web server did not start: %s\n", server.error.c_str());
    remove_tree(dir);
    return 1;
  }
  transfer_settings settings;
  settings.user = server.user;
  settings.password = server.password;

  long before_kib = max_resident_kib();
  auto start = std::chrono::steady_clock::now();
  fetch_result result = get_file(apache_address(server) + "/game_data/1.01/Songs/Big/Big.ogg",
                                    dir + "/Big.ogg", settings);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long after_kib = max_resident_kib();

  std::printf("download of %ld MiB: %s in %.2f s (%.0f MiB/s)\n", mebibytes,
              describe_outcome(result.outcome).c_str(), seconds, mebibytes / seconds);
  std::printf("largest resident memory: %ld KiB before, %ld KiB after\n", before_kib, after_kib);
  stop_apache(server);
  remove_tree(dir);
  return result.outcome == transfer_outcome::arrived ? 0 : 1;
}

// The body bytes the access log of `server` shows, every response's "%b"
// summed.
long long count_body_bytes(apache_server server) {
  std::ifstream log(server.dir + "/access.log");
  long long total = 0;
  for (std::string line; std::getline(log, line);) {
    // The line ends in: STATUS BYTES "RANGE", none of them holding a space.
    size_t range = line.rfind(' ');
    size_t bytes = range == std::string::npos || range == 0 ? std::string::npos
                                                            : line.rfind(' ', range - 1);
    if (bytes == std::string::npos) continue;
    total += std::atoll(line.substr(bytes + 1, range - bytes - 1).c_str());
  }
  return total;
}

// Serves `root` until SIGTERM or SIGINT, then prints the connections, each
// protocol's request count and the body bytes sent. Returns the exit status.
int serve_until_told(std::string root, int port, std::string ca_dir) {
  // Blocked before httpd starts so that they wait for sigwait; httpd itself
  // starts with none blocked.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  apache_options options;
  options.port = port;
  options.tls = !ca_dir.empty();
  options.ca_dir = ca_dir;
  apache_server server = start_apache(root, kUser, kPassword, options);
  if (server.pid <= 0) {
    std::fprintf(stderr, "the web server did not start: %s\n", server.error.c_str());
    return 1;
  }
  std::printf("ready %d\n", server.port);
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&ending, &signal_number);
  std::map<std::string, int> requests;
  for (const std::string& protocol : list_protocols(server)) ++requests[protocol];
  std::printf("connections %d\n", count_connections(server));
  for (const auto& [protocol, count] : requests)
    std::printf("requests %s %d\n", protocol.c_str(), count);
  std::printf("bytes %lld\n", count_body_bytes(server));
  stop_apache(server);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "authority" && argc == 3) {
    std::string dir = argv[2];
    if (path_exists(dir + "/ca.crt")) return 0;
    std::string error = make_certificate_authority(dir);
    if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
    return error.empty() ? 0 : 1;
  }
  if (mode == "serve" && (argc == 4 || argc == 5))
    return serve_until_told(argv[2], std::atoi(argv[3]), argc == 5 ? argv[4] : "");
  long mebibytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 512;
  if (mebibytes <= 0) mebibytes = 512;
  return measure_large_download(mebibytes);
}
