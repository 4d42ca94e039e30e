// A real Apache httpd for the tests: started on a loopback port with its own
// configuration, serving a folder behind Basic authentication.
#pragma once

#include <string>
#include <vector>

#include "test_process.h"

struct apache_server {
  int pid = -1;           // the httpd parent process; -1 when not running
  int port = 0;
  bool tls = false;       // https, offering HTTP/2 and HTTP/1.1 through ALPN
  std::string dir;        // its configuration, logs and password file
  std::string ca_file;    // with `tls`: the certificate a client must trust
  std::string user;
  std::string password;
  std::string error;      // why it did not start
};

struct apache_options {
  int port = 0;              // 0: any free one
  std::string extra_config;  // appended to its configuration
  bool tls = false;
  // With `tls`: a folder made by make_certificate_authority whose authority
  // signs the server's certificate; empty: one of its own in `dir`. A fixed
  // one lets a program be built to trust it before the server exists.
  std::string ca_dir;
};

// Starts httpd serving `document_root` (which must be readable by every
// user) and waits until it accepts connections. Check `pid` and `error`.
// The server is ended when the calling thread ends, so call it from a thread
// that outlives it (the test's main thread).
apache_server start_apache(std::string document_root, std::string user, std::string password);

// Like start_apache above, on `port` (0: any free one), with `extra_config`
// appended to its configuration (mod_alias is loaded, e.g. for Redirect).
apache_server start_apache(std::string document_root, std::string user, std::string password,
                           int port, std::string extra_config);

// Like start_apache above with every choice in `options`.
apache_server start_apache(std::string document_root, std::string user, std::string password,
                           apache_options options);

// Makes a certificate authority in `dir` (ca.crt and ca.key) with the openssl
// command line. Returns "" or why not.
std::string make_certificate_authority(std::string dir);

// Stops the server and waits for it to exit; removes its folder.
void stop_apache(apache_server server);

// "http://127.0.0.1:PORT" ("https://" with `tls`), the address to put
// before a path.
std::string apache_address(apache_server server);

// The access log once httpd has stopped adding to it.
std::string read_access_log(apache_server server);

// How many connections served requests so far, from the access log (an
// HTTP/2 connection is told apart by its client's port). Waits
// briefly for lines of requests whose responses have been sent but not yet
// logged.
int count_connections(apache_server server);

// When httpd began reading the first request for `path` (as the request
// line spells it), in microseconds since 1970; -1 if none was logged.
long long find_request_start(apache_server server, std::string path);

// The protocol of each request served so far ("HTTP/1.1", "HTTP/2.0"), in
// the order they were logged.
std::vector<std::string> list_protocols(apache_server server);
