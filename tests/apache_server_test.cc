#include "apache_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace {

struct pipe_closer {
  void operator()(FILE* pipe) const { pclose(pipe); }
};

// Runs the curl command line and returns its standard output.
std::string run_curl(std::string arguments) {
  std::unique_ptr<FILE, pipe_closer> pipe(popen(("curl " + arguments + " 2>&1").c_str(), "r"));
  if (!pipe) return "";
  std::string output;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, got);
  return output;
}

// The server's connection count must match what curl itself reports having
// opened, whether requests share a connection one after another, run on
// parallel connections, or are multiplexed as HTTP/2 streams over TLS.
TEST(ApacheServerTest, CountsTheConnectionsClientsOpened) {
  struct curl_case {
    const char* name;
    bool tls;
    std::string options;
    std::string protocol;
  };
  const curl_case cases[] = {
      {"one after another", false, "--http1.1", "HTTP/1.1"},
      {"four at once", false, "--http1.1 -Z --parallel-max 4", "HTTP/1.1"},
      {"four at once over TLS", true, "--http1.1 -Z --parallel-max 4", "HTTP/1.1"},
      {"multiplexed over TLS", true, "--http2 -Z --parallel-max 4", "HTTP/2.0"},
  };
  std::string dir = make_temp_dir();
  const int files = 12;
  for (int i = 0; i < files; ++i) write_file(dir + "/www/f" + std::to_string(i), "content");
  for (const curl_case& c : cases) {
    SCOPED_TRACE(c.name);
    apache_options options;
    options.tls = c.tls;
    apache_server server = start_apache(dir + "/www", "someone", "Secret-123.", options);
    ASSERT_GT(server.pid, 0) << server.error;
    std::string arguments = "-sS --no-progress-meter -u someone:Secret-123. -w "
                            "'%{response_code} %{num_connects}\\n' " + c.options;
    if (c.tls) arguments += " --cacert '" + server.ca_file + "'";
    for (int i = 0; i < files; ++i)
      arguments += " -o /dev/null " + apache_address(server) + "/f" + std::to_string(i);
    int opened = 0;
    // Two runs: a second client's connections are new ones too.
    for (int run = 0; run < 2; ++run) {
      std::istringstream output(run_curl(arguments));
      int status = 0, connects = 0, answers = 0;
      while (output >> status >> connects) {
        EXPECT_EQ(200, status);
        opened += connects;
        ++answers;
      }
      EXPECT_EQ(files, answers);
    }
    EXPECT_EQ(opened, count_connections(server));
    for (const std::string& protocol : list_protocols(server)) EXPECT_EQ(c.protocol, protocol);
    stop_apache(server);
  }
  remove_tree(dir);
}

}  // namespace
