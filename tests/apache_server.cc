#include "apache_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace {

const char kModuleFolder[] = "/usr/lib/apache2/modules";
const int kStartTries = 4;  // a free port can be taken by someone else before httpd binds it
const auto kStartLimit = std::chrono::seconds(10);
// A response reaches the client a moment before httpd logs its request.
const auto kLogSettleStep = std::chrono::milliseconds(100);
const auto kLogSettleLimit = std::chrono::seconds(3);
// Both certificates' extensions: the server's is for the address the
// clients use, since no name resolves to 127.0.0.1 for them.
const char kOpensslConfig[] =
    "[req]\n"
    "distinguished_name = name\n"
    "prompt = no\n"
    "[name]\n"
    "CN = korvanth test authority\n"
    "[authority]\n"
    "basicConstraints = critical,CA:TRUE\n"
    "keyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "[server]\n"
    "basicConstraints = critical,CA:FALSE\n"
    "keyUsage = critical,digitalSignature\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = IP:127.0.0.1\n"
    "subjectKeyIdentifier = hash\n"
    "authorityKeyIdentifier = keyid\n";




std::string find_httpd() {
  for (const char* candidate : {"/usr/sbin/apache2", "/usr/sbin/httpd"})
    if (access(candidate, X_OK) == 0) return candidate;
  return "";
}




// Runs a tool to completion with its output in `output_path`. Returns "" or
// why it failed.
std::string run_tool(std::vector<std::string> argv, std::string output_path) {
  std::string tool = argv[0];
  int pid = spawn(argv, output_path, false);
  if (pid < 0) return "cannot start " + tool + ": " + std::strerror(errno);
  int status = 0;
  if (!wait_for_exit(pid, std::chrono::seconds(10), &status)) {
    kill(pid, SIGKILL);
    wait_for_exit(pid, std::chrono::seconds(1), &status);
    return tool + " did not finish";
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return tool + " failed: " + read_tail(output_path);
  return "";
}

// Runs htpasswd to make a password file with one user. Returns "" or why not.
std::string write_password_file(std::string dir, std::string path, std::string user,
                                std::string password) {
  return run_tool({"/usr/bin/htpasswd", "-b", "-c", "-m", path, user, password},
                  dir + "/htpasswd.out");
}

// Makes server.crt and server.key in `dir` for 127.0.0.1, signed by the
// authority in `ca_dir`. Returns "" or why not.
std::string make_server_certificate(std::string dir, std::string ca_dir) {
  std::string config = dir + "/openssl.cnf";
  write_file(config, kOpensslConfig);
  std::string output = dir + "/openssl.out";
  std::string error = run_tool({"/usr/bin/openssl", "req", "-new", "-config", config, "-newkey",
                                "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                "-subj", "/CN=127.0.0.1", "-keyout", dir + "/server.key", "-out",
                                dir + "/server.csr"},
                               output);
  if (!error.empty()) return error;
  // Servers that share an authority must not share a serial number.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string serial = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() ^ getpid());
  return run_tool({"/usr/bin/openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA",
                   ca_dir + "/ca.crt", "-CAkey", ca_dir + "/ca.key", "-set_serial", serial,
                   "-days", "30", "-extfile", config, "-extensions", "server", "-out",
                   dir + "/server.crt"},
                  output);
}

// The access log once httpd has stopped adding to it.
std::string read_settled_log(apache_server server) {
  std::string path = server.dir + "/access.log";
  std::string text = read_file(path);
  auto deadline = std::chrono::steady_clock::now() + kLogSettleLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kLogSettleStep);
    std::string again = read_file(path);
    if (again == text) break;
    text = again;
  }
  return text == "<missing>" ? "" : text;
}

std::string make_config(std::string dir, int port, std::string document_root,
                        apache_options options) {
  std::string config;
  config += "ServerRoot \"" + dir + "\"\n";
  config += "ServerName 127.0.0.1\n";
  config += "Listen 127.0.0.1:" + std::to_string(port) + "\n";
  config += "PidFile \"" + dir + "/httpd.pid\"\n";
  config += "DefaultRuntimeDir \"" + dir + "\"\n";
  config += "ErrorLog \"" + dir + "/error.log\"\n";
  config += "LogLevel warn\n";
  // First the fields that count_connections, list_protocols and
  // find_request_start read: the requests served before this one on its
  // connection, its protocol, the client's port and when httpd began reading
  // the request (microseconds); last the Range asked for ("-" for none).
  // Lines go out unbuffered, as each request ends, so their order is the
  // order in which responses ended, not the order of the requests.
  config += "BufferedLogs Off\n";
  config += "CustomLog \"" + dir +
            "/access.log\" \"%k %H %{remote}p %{begin:usec}t %h %u \\\"%r\\\" %>s %b \\\"%{Range}i\\\"\"\n";
  std::vector<std::string> modules = {"mpm_event", "authn_core", "authn_file", "authz_core",
                                      "authz_user", "auth_basic", "alias", "env", "ratelimit"};
  if (options.tls) modules.insert(modules.end(), {"socache_shmcb", "ssl", "http2"});
  for (const std::string& module : modules)
    config += "LoadModule " + module + "_module " + kModuleFolder + "/mod_" + module + ".so\n";
  if (options.tls) {
    config += "SSLSessionCache \"shmcb:" + dir + "/ssl_cache(512000)\"\n";
    config += "SSLEngine on\n";
    config += "SSLCertificateFile \"" + dir + "/server.crt\"\n";
    config += "SSLCertificateKeyFile \"" + dir + "/server.key\"\n";
    config += "Protocols h2 http/1.1\n";
  }
  // httpd refuses to serve requests as root.
  if (geteuid() == 0) config += "User www-data\nGroup www-data\n";
  config +=
      "StartServers 1\n"
      "ServerLimit 2\n"
      "ThreadsPerChild 8\n"
      "MinSpareThreads 8\n"
      "MaxSpareThreads 16\n"
      "MaxRequestWorkers 16\n"
      "<Directory />\n"
      "  AllowOverride None\n"
      "  Options None\n"
      "  Require all denied\n"
      "</Directory>\n";
  config += "DocumentRoot \"" + document_root + "\"\n";
  config += "<Directory \"" + document_root + "\">\n";
  config +=
      "  AllowOverride None\n"
      "  Options None\n"
      "  AuthType Basic\n"
      "  AuthName \"korvanth tests\"\n"
      "  AuthBasicProvider file\n";
  config += "  AuthUserFile \"" + dir + "/htpasswd\"\n";
  config +=
      "  Require valid-user\n"
      "</Directory>\n";
  config += options.extra_config;
  return config;
}



}  // namespace


apache_server start_apache(std::string document_root, std::string user, std::string password) {
  return start_apache(document_root, user, password, 0, "");
}

apache_server start_apache(std::string document_root, std::string user, std::string password,
                           int port, std::string extra_config) {
  apache_options options;
  options.port = port;
  options.extra_config = extra_config;
  return start_apache(document_root, user, password, options);
}

std::string make_certificate_authority(std::string dir) {
  std::string config = dir + "/openssl.cnf";
  write_file(config, kOpensslConfig);
  return run_tool({"/usr/bin/openssl", "req", "-x509", "-new", "-config", config, "-extensions",
                   "authority", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "3650", "-keyout", dir + "/ca.key", "-out", dir + "/ca.crt"},
                  dir + "/openssl.out");
}

apache_server start_apache(std::string document_root, std::string user, std::string password,
                           apache_options options) {
  int port = options.port;
  apache_server server;
  server.tls = options.tls;
  server.user = user;
  server.password = password;
  std::string httpd = find_httpd();
  if (httpd.empty()) {
    server.error = "no httpd in /usr/sbin (apache2 or httpd)";
    return server;
  }
  server.dir = make_temp_dir();
  server.error = write_password_file(server.dir, server.dir + "/htpasswd", user, password);
  if (server.error.empty() && options.tls) {
    std::string ca_dir = options.ca_dir.empty() ? server.dir : options.ca_dir;
    if (options.ca_dir.empty()) server.error = make_certificate_authority(server.dir);
    if (server.error.empty()) server.error = make_server_certificate(server.dir, ca_dir);
    server.ca_file = ca_dir + "/ca.crt";
  }
  if (!server.error.empty()) {
    remove_tree(server.dir);
    server.dir.clear();
    return server;
  }
  std::string config_path = server.dir + "/httpd.conf";
  std::string startup_log = server.dir + "/startup.log";
  std::string error_log = server.dir + "/error.log";
  for (int tries = 1; tries <= kStartTries; ++tries) {
    server.port = port != 0 ? port : find_free_port();
    if (server.port == 0) {
      server.error = "no free port on 127.0.0.1: " + std::string(std::strerror(errno));
      break;
    }
    write_file(config_path, make_config(server.dir, server.port, document_root, options));
    int pid = spawn({httpd, "-f", config_path, "-DFOREGROUND"}, startup_log, true);
    if (pid < 0) {
      server.error = "cannot start " + httpd + ": " + std::strerror(errno);
      break;
    }
    startup started = wait_for_startup(pid, server.dir + "/httpd.pid", server.port, kStartLimit);
    bool exited = started == startup::exited;
    if (started == startup::ready) {
      server.pid = pid;
      server.error.clear();
      return server;
    }
    std::string logs = read_tail(startup_log) + read_tail(error_log);
    if (!exited) end_process_group(pid);
    server.error = httpd + " -f " + config_path + " -DFOREGROUND " +
                   (exited ? "exited" : "did not accept connections in time") + ": " + logs;
    bool port_taken = logs.find("Address already in use") != std::string::npos;
    if (!port_taken || port != 0) break;
    std::remove(startup_log.c_str());
    std::remove(error_log.c_str());
  }
  remove_tree(server.dir);
  server.dir.clear();
  server.port = 0;
  return server;
}

void stop_apache(apache_server server) {
  if (server.pid > 0) end_process_group(server.pid);
  if (!server.dir.empty()) remove_tree(server.dir);
}

std::string apache_address(apache_server server) {
  return std::string(server.tls ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(server.port);
}

std::string read_access_log(apache_server server) { return read_settled_log(server); }

int count_connections(apache_server server) {
  std::istringstream log(read_settled_log(server));
  int connections = 0;
  std::set<std::string> multiplexing_ports;
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    std::string served_before, protocol, port;
    fields >> served_before >> protocol >> port;
    // HTTP/2 streams run on connections of their own inside httpd, which
    // it reuses across clients, so their count says nothing; the client's
    // port tells one connection from another while it lasts. An HTTP/1.1
    // count is exact, also when a later connection gets a port again.
    if (protocol == "HTTP/2.0") {
      if (multiplexing_ports.insert(port).second) ++connections;
    } else if (served_before == "0") {
      ++connections;
    }
  }
  return connections;
}

long long find_request_start(apache_server server, std::string path) {
  std::istringstream log(read_settled_log(server));
  std::string line;
  while (std::getline(log, line)) {
    if (line.find(" " + path + " HTTP/") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string served_before, protocol, port;
    long long start = -1;
    fields >> served_before >> protocol >> port >> start;
    return start;
  }
  return -1;
}

std::vector<std::string> list_protocols(apache_server server) {
  std::istringstream log(read_settled_log(server));
  std::vector<std::string> protocols;
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    std::string served_before, protocol;
    fields >> served_before >> protocol;
    protocols.push_back(protocol);
  }
  return protocols;
}
