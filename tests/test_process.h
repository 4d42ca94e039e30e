// Processes and ports for the tests' servers: starting a server in a
// process group of its own, waiting for it to listen and ending it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// True when something accepts connections on 127.0.0.1:port within a short
// bounded wait.
bool can_connect(int port);

// Starts `argv` with stdin from /dev/null and stdout and stderr into
// `output_path`. `own_group`: a process group of its own, ended when the
// calling thread ends. Returns the pid or -1.
int spawn(std::vector<std::string> argv, std::string output_path, bool own_group);

// How a server started with spawn came up.
enum class startup { ready, exited, timed_out };

// Waits up to `limit` for the server `pid` to have written its own pid into
// `pid_file`, which it does only once it holds its listening socket, and to
// accept connections on `port`: a connection then reaches this server and
// not whoever might have taken the port. Or for it to exit.
startup wait_for_startup(int pid, std::string pid_file, int port, std::chrono::milliseconds limit);

// Waits up to `limit` for `pid` to exit. Returns true and its wait status
// when it did.
bool wait_for_exit(int pid, std::chrono::milliseconds limit, int* status);

// The end of a log file, for error messages.
std::string read_tail(std::string path);

// Ends the process group that `pid` leads: politely, then by force.
void end_process_group(int pid);

// A port on 127.0.0.1 that nobody used a moment ago, or 0.
int find_free_port();
