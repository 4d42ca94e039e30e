// A real nginx for the tests, as a caching edge in front of an origin web
// server: it keeps the origin's successful answers for ten minutes and
// passes everything else (404s among them) through uncached, as a CDN
// configured for static files does.
#pragma once

#include <string>

struct nginx_edge {
  int pid = -1;       // the nginx master process; -1 when not running
  int port = 0;
  std::string dir;    // its configuration, cache and logs
  std::string error;  // why it did not start
};

// Starts nginx on a free loopback port, in front of http://127.0.0.1:ORIGIN,
// and waits until it accepts connections. Check `pid` and `error`.
nginx_edge start_nginx_edge(int origin_port);

// Stops nginx and removes its folder.
void stop_nginx_edge(nginx_edge edge);

// "URI CACHE_STATUS" for each request served so far, one a line, where
// CACHE_STATUS is MISS, HIT or "-" (not cacheable), as nginx logged them.
std::string read_edge_log(nginx_edge edge);
