/*
 * Starts a real nginx master as a caching proxy on a loopback port, stops it, and reads its access
 * log for the tests. start_nginx_edge writes a configuration that keeps every temporary, cache and
 * log file inside one fresh temporary folder, spawns nginx in the foreground, and waits for its
 * pid file and port. The returned nginx_edge is the only state: stop_nginx_edge and read_edge_log
 * act on its `pid` and `dir`. A start that fails leaves `pid` at -1, `port` at 0 and `dir` empty,
 * with the reason in `error`.
 */
#include "nginx_edge.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "temp_dir.h"
#include "test_process.h"

namespace {

const char kNginx[] = "/usr/sbin/nginx";
const int kStartTries = 4;  // a free port can be taken by someone else before nginx binds it
const auto kStartLimit = std::chrono::seconds(10);

// Each temp path points into `dir`, so nginx writes nothing outside the folder that
// stop_nginx_edge removes; the log format gives the "URI CACHE_STATUS" lines that read_edge_log
// returns.
std::string make_config(std::string dir, int port, int origin_port) {
  return "worker_processes 1;\n"
         "pid " + dir + "/nginx.pid;\n"
         "error_log " + dir + "/error.log;\n"
         "events { worker_connections 64; }\n"
         "http {\n"
         "  log_format edge '$request_uri $upstream_cache_status';\n"
         "  access_log " + dir + "/access.log edge;\n"
         "  client_body_temp_path " + dir + "/client_body;\n"
         "  proxy_temp_path " + dir + "/proxy_temp;\n"
         "  fastcgi_temp_path " + dir + "/fastcgi_temp;\n"
         "  uwsgi_temp_path " + dir + "/uwsgi_temp;\n"
         "  scgi_temp_path " + dir + "/scgi_temp;\n"
         "  proxy_cache_path " + dir + "/cache keys_zone=edge:1m;\n"
         "  server {\n"
         "    listen 127.0.0.1:" + std::to_string(port) + ";\n"
         "    location / {\n"
         "      proxy_pass http://127.0.0.1:" + std::to_string(origin_port) + ";\n"
         "      proxy_cache edge;\n"
         "      proxy_cache_valid 200 10m;\n"
         "    }\n"
         "  }\n"
         "}\n";
}


}  // namespace

nginx_edge start_nginx_edge(int origin_port) {
  nginx_edge edge;
  if (access(kNginx, X_OK) != 0) {
    edge.error = std::string("no ") + kNginx + " (Debian's nginx)";
    return edge;
  }
  edge.dir = make_temp_dir();
  std::string config_path = edge.dir + "/nginx.conf";
  std::string startup_log = edge.dir + "/startup.log";
  // Only a port lost to another process is retried: any other failure breaks out after the first
  // try.
  for (int tries = 1; tries <= kStartTries; ++tries) {
    edge.port = find_free_port();
    if (edge.port == 0) {
      edge.error = "no free port on 127.0.0.1: " + std::string(std::strerror(errno));
      break;
    }
    write_file(config_path, make_config(edge.dir, edge.port, origin_port));
    int pid = spawn({kNginx, "-p", edge.dir, "-c", config_path, "-g", "daemon off;"}, startup_log,
                    true);
    if (pid < 0) {
      edge.error = std::string("cannot start ") + kNginx + ": " + std::strerror(errno);
      break;
    }
    startup started = wait_for_startup(pid, edge.dir + "/nginx.pid", edge.port, kStartLimit);
    bool exited = started == startup::exited;
    // Clearing `error` drops the reason left by an earlier try that lost its port.
    if (started == startup::ready) {
      edge.pid = pid;
      edge.error.clear();
      return edge;
    }
    std::string logs = read_tail(startup_log) + read_tail(edge.dir + "/error.log");
    // A process that already exited needs no stopping; one still running past the limit is ended
    // with its group.
    if (!exited) end_process_group(pid);
    edge.error = std::string(kNginx) + (exited ? " exited" : " did not accept connections in time") +
                 ": " + logs;
    if (logs.find("Address already in use") == std::string::npos) break;
  }
  // Reached on every failure, so no folder or port is left behind for the caller to clean up.
  remove_tree(edge.dir);
  edge.dir.clear();
  edge.port = 0;
  return edge;
}

void stop_nginx_edge(nginx_edge edge) {
  // Both checks let an edge that never started be passed in as well.
  if (edge.pid > 0) end_process_group(edge.pid);
  if (!edge.dir.empty()) remove_tree(edge.dir);
}

std::string read_edge_log(nginx_edge edge) {
  // nginx writes a request's line once it has sent the answer, a moment
  // after the client has it: wait until the log stops growing.
  std::string log = read_file(edge.dir + "/access.log");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string again = read_file(edge.dir + "/access.log");
    if (again == log) break;
    log = again;
  }
  // "<missing>" from read_file means nginx has logged nothing yet, which becomes an empty log.
  return log == "<missing>" ? "" : log;
}
