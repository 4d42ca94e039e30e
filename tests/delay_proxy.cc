// korvanth-delay-proxy LISTEN_PORT UPSTREAM_PORT RTT_MS [COUNT_FILE]
//
// A TCP relay on 127.0.0.1 that makes loopback behave like a link with a
// round-trip time of RTT_MS: every chunk of bytes arrives RTT_MS/2 after it
// was sent, in either direction, and a new connection's bytes start to flow
// one round trip after it was accepted, as after a TCP handshake over such a
// link. Bandwidth is not limited. Half-closes pass through in order, after
// the bytes before them. Prints "listening" once it accepts connections and,
// on SIGTERM or SIGINT, how many it accepted (also written to COUNT_FILE).
//
// One thread polls every socket: with hundreds of connections, a thread per
// direction would spend more on switching than on relaying.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// Past this much waiting in one direction, reading pauses: it bounds memory
// while still allowing well over a gigabyte a second at tens of milliseconds.
const size_t kQueueLimitBytes = 16u << 20;
const size_t kReadBytes = 64u << 10;

volatile sig_atomic_t stop_requested = 0;

struct unique_fd {
  int fd = -1;
  explicit unique_fd(int value = -1) : fd(value) {}
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() {
    if (fd >= 0) close(fd);
  }
};

struct chunk {
  clock_type::time_point due;
  std::string bytes;
  size_t sent = 0;
};

// Bytes read from one socket, waiting for their time to be written to the other.
struct direction {
  std::deque<chunk> queue;
  size_t queued_bytes = 0;
  bool reading_done = false;  // the sending side has closed its writing half
  bool shut = false;          // and that close has been passed on
  bool full = false;          // the receiving socket took no more; wait for POLLOUT
};

struct relay {
  unique_fd client;
  unique_fd upstream;
  clock_type::time_point opens_at;  // the handshake's round trip is over
  bool opened = false;
  bool broken = false;  // a reset or failed write: both sides are closed
  direction up;         // client to upstream
  direction down;       // upstream to client
};

void note_stop(int) { stop_requested = 1; }

sockaddr_in make_loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Small writes go out at once: delaying them more would distort the timing.
void set_no_delay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Returns a listening socket on 127.0.0.1:port, or -1.
int listen_on(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address = make_loopback_address(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 1024) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Connects the relay to the upstream; a refused connection breaks it.
void open_upstream(relay& l, int upstream_port) {
  l.opened = true;
  l.upstream.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = make_loopback_address(upstream_port);
  // Over loopback the kernel completes the handshake within the call.
  if (l.upstream.fd < 0 ||
      connect(l.upstream.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "korvanth-delay-proxy: cannot connect to port %d: %s\n", upstream_port,
                 std::strerror(errno));
    l.broken = true;
    return;
  }
  set_nonblocking(l.upstream.fd);
  set_no_delay(l.upstream.fd);
}

// Reads what `from` has into `d`, each chunk due `half_trip` from now.
void read_into(direction& d, int from, clock_type::duration half_trip, relay& l) {
  while (d.queued_bytes < kQueueLimitBytes) {
    std::string bytes(kReadBytes, '\0');
    ssize_t got = read(from, &bytes[0], bytes.size());
    if (got > 0) {
      bytes.resize(static_cast<size_t>(got));
      d.queued_bytes += bytes.size();
      d.queue.push_back(chunk{clock_type::now() + half_trip, std::move(bytes), 0});
      continue;
    }
    if (got == 0) d.reading_done = true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) l.broken = true;
    return;
  }
}

// Writes the chunks of `d` that are due to `to`, then passes on a close.
void write_due(direction& d, int to, clock_type::time_point now, relay& l) {
  while (!d.full && !d.queue.empty() && d.queue.front().due <= now) {
    chunk& front = d.queue.front();
    ssize_t put = send(to, front.bytes.data() + front.sent, front.bytes.size() - front.sent,
                       MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      d.full = true;
      return;
    }
    if (put < 0) {
      l.broken = true;
      return;
    }
    front.sent += static_cast<size_t>(put);
    if (front.sent == front.bytes.size()) {
      d.queued_bytes -= front.bytes.size();
      d.queue.pop_front();
    }
  }
  if (d.queue.empty() && d.reading_done && !d.shut) {
    shutdown(to, SHUT_WR);
    d.shut = true;
  }
}

// The earliest moment something in `l` becomes due, or `later`.
clock_type::time_point find_next_due(const relay& l, clock_type::time_point later) {
  if (!l.opened) return std::min(later, l.opens_at);
  for (const direction* d : {&l.up, &l.down})
    if (!d->full && !d->queue.empty()) later = std::min(later, d->queue.front().due);
  return later;
}

void write_count(const char* path, long accepted) {
  std::printf("accepted %ld connections\n", accepted);
  std::fflush(stdout);
  if (!path) return;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "w"), std::fclose);
  if (file) std::fprintf(file.get(), "%ld\n", accepted);
}

// Hundreds of connections hold two descriptors each.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: korvanth-delay-proxy LISTEN_PORT UPSTREAM_PORT RTT_MS [COUNT_FILE]\n");
    return 2;
  }
  int listen_port = std::atoi(argv[1]);
  int upstream_port = std::atoi(argv[2]);
  double rtt_ms = std::atof(argv[3]);
  const char* count_path = argc == 5 ? argv[4] : nullptr;
  auto round_trip = std::chrono::duration_cast<clock_type::duration>(
      std::chrono::duration<double, std::milli>(rtt_ms));
  auto half_trip = round_trip / 2;

  // Blocked except while polling, so that a stop is never missed between a
  // check and the wait.
  sigset_t ending, polling_mask;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigprocmask(SIG_BLOCK, &ending, &polling_mask);
  struct sigaction action {};
  action.sa_handler = note_stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  raise_descriptor_limit();

  unique_fd listener(listen_on(listen_port));
  if (listener.fd < 0) {
    std::fprintf(stderr, "korvanth-delay-proxy: cannot listen on 127.0.0.1:%d: %s\n",
                 listen_port, std::strerror(errno));
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", listen_port);
  std::fflush(stdout);

  std::vector<std::unique_ptr<relay>> relays;
  long accepted = 0;
  std::vector<pollfd> polled;
  std::vector<relay*> owners;  // the relay of each polled socket after the listener
  while (!stop_requested) {
    auto now = clock_type::now();
    for (auto& l : relays) {
      if (!l->opened && now >= l->opens_at) open_upstream(*l, upstream_port);
      if (!l->opened || l->broken) continue;
      write_due(l->up, l->upstream.fd, now, *l);
      write_due(l->down, l->client.fd, now, *l);
    }
    relays.erase(std::remove_if(relays.begin(), relays.end(),
                               [](const std::unique_ptr<relay>& l) {
                                 return l->broken || (l->up.shut && l->down.shut);
                               }),
                relays.end());

    polled.assign(1, pollfd{listener.fd, POLLIN, 0});
    owners.clear();
    auto next_due = now + std::chrono::hours(1);
    for (auto& l : relays) {
      next_due = find_next_due(*l, next_due);
      if (!l->opened) continue;
      short client_events = 0, upstream_events = 0;
      if (!l->up.reading_done && l->up.queued_bytes < kQueueLimitBytes) client_events |= POLLIN;
      if (!l->down.reading_done && l->down.queued_bytes < kQueueLimitBytes)
        upstream_events |= POLLIN;
      if (l->down.full) client_events |= POLLOUT;
      if (l->up.full) upstream_events |= POLLOUT;
      // A socket with nothing to wait for stays out: its hang-up would end
      // every wait at once. A write to it shows any error.
      polled.push_back(pollfd{client_events ? l->client.fd : -1, client_events, 0});
      polled.push_back(pollfd{upstream_events ? l->upstream.fd : -1, upstream_events, 0});
      owners.push_back(l.get());
    }
    auto wait = std::max(next_due - clock_type::now(), clock_type::duration::zero());
    auto wait_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    timespec timeout{static_cast<time_t>(wait_ns / 1000000000), static_cast<long>(wait_ns % 1000000000)};
    int ready = ppoll(polled.data(), polled.size(), &timeout, &polling_mask);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "korvanth-delay-proxy: poll: %s\n", std::strerror(errno));
      break;
    }
    if (ready <= 0) continue;

    for (size_t i = 0; i < owners.size(); ++i) {
      relay& l = *owners[i];
      const pollfd& client = polled[1 + 2 * i];
      const pollfd& upstream = polled[2 + 2 * i];
      if (client.revents & POLLOUT) l.down.full = false;
      if (upstream.revents & POLLOUT) l.up.full = false;
      if (client.revents & POLLERR || upstream.revents & POLLERR) l.broken = true;
      if (l.broken) continue;
      if (client.revents & (POLLIN | POLLHUP) && (client.events & POLLIN))
        read_into(l.up, l.client.fd, half_trip, l);
      if (upstream.revents & (POLLIN | POLLHUP) && (upstream.events & POLLIN))
        read_into(l.down, l.upstream.fd, half_trip, l);
    }
    if (polled[0].revents & POLLIN) {
      for (;;) {
        int fd = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        ++accepted;
        auto l = std::make_unique<relay>();
        l->client.fd = fd;
        set_no_delay(fd);
        l->opens_at = clock_type::now() + round_trip;
        relays.push_back(std::move(l));
      }
    }
  }
  write_count(count_path, accepted);
  return 0;
}
