/*
 * Starts test servers as child processes and watches them. spawn forks and execs with output sent
 * to a log. wait_for_startup polls the child, its pid file and its port until it serves, exits or
 * runs out of time. end_process_group stops the child's group with signals. can_connect and
 * find_free_port probe loopback ports. fd_closer closes a descriptor on every return path.
 */
#include "test_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "temp_dir.h"

namespace {

// Grace time after SIGTERM before the whole group gets SIGKILL.
const auto kStopLimit = std::chrono::seconds(10);

struct fd_closer {
  int fd = -1;
  ~fd_closer() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

bool can_connect(int port) {
  // Non-blocking, so the connect attempt can be bounded by poll's 200 ms below.
  fd_closer sock{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (sock.fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(sock.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd waiting{sock.fd, POLLOUT, 0};
  // A timeout (0) and an error (-1) both count as nobody accepting.
  if (poll(&waiting, 1, 200) != 1) return false;
  int failure = 0;
  socklen_t length = sizeof failure;
  // Writability only says the attempt finished. SO_ERROR tells whether it succeeded, and it is
  // nonzero for a refused connection.
  return getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0;
}

int spawn(std::vector<std::string> argv, std::string output_path, bool own_group) {
  // Everything the child needs is made before fork: only async-signal-safe
  // calls are allowed between fork and exec in a threaded process.
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(&arg[0]);
  args.push_back(nullptr);
  fd_closer input{open("/dev/null", O_RDONLY | O_CLOEXEC)};
  fd_closer output{open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)};
  if (input.fd < 0 || output.fd < 0) return -1;
  // Taken before fork so the child can see whether this process is still its parent.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (own_group) {
      setpgid(0, 0);
      // A test process that dies must not leave httpd serving forever.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // If the parent died before prctl took effect, the death signal will never come. The child
      // now has another parent, so it gives up.
      if (getppid() != parent) _exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives fork and exec. Clearing it lets the server receive SIGTERM even if
    // the calling thread blocked it.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(input.fd, STDIN_FILENO);
    // The dup2 copies do not carry O_CLOEXEC, so only descriptors 0, 1 and 2 survive exec.
    dup2(output.fd, STDOUT_FILENO);
    dup2(output.fd, STDERR_FILENO);
    execv(args[0], args.data());
    // A failed exec ends the child with status 127 and writes nothing to the log.
    _exit(127);
  }
  // Calling setpgid in both processes makes the group exist before the parent can signal -pid,
  // whichever side runs first.
  if (own_group) setpgid(pid, pid);  // either side may run first
  return pid;
}

bool wait_for_exit(int pid, std::chrono::milliseconds limit, int* status) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pid_t done = waitpid(pid, status, WNOHANG);
    // ECHILD means the child was already reaped or is not ours. That counts as exited, and status
    // is left untouched.
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string read_tail(std::string path) {
  std::string text = read_file(path);
  if (text == "<missing>") return "";
  const size_t keep = 2000;
  // For example, a 5000-byte log keeps bytes 3000 to 4999.
  return text.size() > keep ? text.substr(text.size() - keep) : text;
}

startup wait_for_startup(int pid, std::string pid_file, int port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return startup::exited;
    std::string text = read_file(pid_file);
    // atoi reads "123\n" as 123. A pid that does not match is a leftover file from another server.
    if (text != "<missing>" && std::atoi(text.c_str()) == pid && can_connect(port)) return startup::ready;
    if (std::chrono::steady_clock::now() >= deadline) return startup::timed_out;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void end_process_group(int pid) {
  int status = 0;
  kill(pid, SIGTERM);
  if (!wait_for_exit(pid, kStopLimit, &status)) {
    // A negative pid sends the signal to every process in the group.
    kill(-pid, SIGKILL);
    wait_for_exit(pid, std::chrono::seconds(2), &status);
  }
  // Workers that outlived their parent.
  kill(-pid, SIGKILL);
}

int find_free_port() {
  fd_closer sock{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick. The socket closes on return, so someone else may take the port
  // before the caller uses it.
  address.sin_port = 0;
  if (bind(sock.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  socklen_t length = sizeof address;
  if (getsockname(sock.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}
