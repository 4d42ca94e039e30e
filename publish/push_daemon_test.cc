#include "push_tree.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "apache_server.h"
#include "push_test_tree.h"
#include "temp_dir.h"

// Handed to posix_spawnp, so the daemon runs with the test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// An rsync daemon on loopback with one writable module, "web", logging each
// file it receives; stopped when let go of.
class rsync_daemon {
 public:
  explicit rsync_daemon(std::string module_path) : dir_(make_temp_dir()) {
    // With transfer logging on, each line carries the date, the time and "[pid]" before the "%o
    // %n" format; list_received's pattern relies on that shape. The uid and gid are the test's own
    // and chroot is off, so the daemon needs no root privileges.
    write_file(dir_ + "/rsyncd.conf",
               "log file = " + dir_ + "/rsyncd.log\n"
               "log format = %o %n\n"
               "[web]\n"
               "  path = " + module_path + "\n"
               "  read only = false\n"
               "  use chroot = false\n"
               "  uid = " + std::to_string(getuid()) + "\n"
               "  gid = " + std::to_string(getgid()) + "\n"
               "  transfer logging = yes\n");
    // A port free a moment ago may be taken by the time the daemon binds it.
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) start(find_free_port());
  }
  // Only a started daemon is signalled; waitpid is retried on EINTR so the child is reaped before
  // the folder and its log are removed.
  ~rsync_daemon() {
    if (pid_ > 0 && kill(pid_, SIGTERM) == 0) {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    remove_tree(dir_);
  }
  rsync_daemon(const rsync_daemon&) = delete;
  rsync_daemon& operator=(const rsync_daemon&) = delete;

  bool running() const { return pid_ > 0; }

  // The module's folder `path` as a push's DEST.
  std::string address(std::string path) const {
    return "rsync://127.0.0.1:" + std::to_string(port_) + "/web/" + path;
  }

  // The names the daemon received, each with its connection's process, in
  // the order it logged them; waits a little for `at_least` of them, in case
  // a connection's last line is still on its way to the log.
  std::vector<std::pair<std::string, std::string>> wait_for_received(size_t at_least) const {
    // Polls every 20 ms for up to 5 s; on timeout it returns fewer than `at_least`, so the
    // caller's size check fails instead of hanging.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::pair<std::string, std::string>> received = list_received();
    while (received.size() < at_least && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      received = list_received();
    }
    return received;
  }

 private:
  // The whole log is read again on every call. A line like "DATE TIME [1234] recv
  // game_data/1.03/x.png" gives {"1234", "game_data/1.03/x.png"}; lines of any other kind are
  // skipped.
  std::vector<std::pair<std::string, std::string>> list_received() const {
    std::vector<std::pair<std::string, std::string>> received;
    std::istringstream log(read_file(dir_ + "/rsyncd.log"));
    std::smatch match;
    for (std::string line; std::getline(log, line);)
      if (std::regex_match(line, match, std::regex(R"(\S+ \S+ \[(\d+)\] recv (.*))")))
        received.push_back({match[1], match[2]});
    return received;
  }

  // A port of 0 is taken as none found. --no-detach keeps the daemon as the spawned process, so
  // its pid can be waited on and killed.
  void start(int port) {
    if (port == 0) return;
    std::vector<std::string> args = {"rsync", "--daemon", "--no-detach",
                                     "--config=" + dir_ + "/rsyncd.conf",
                                     "--port=" + std::to_string(port), "--address=127.0.0.1"};
    std::vector<char*> argv;
    // args outlives the spawn, so these pointers stay valid for the call.
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "rsync", nullptr, nullptr, argv.data(), environ) != 0) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      // If the child has exited, pid_ stays -1 and the constructor tries another port.
      if (waitpid(pid, &status, WNOHANG) == pid) return;  // the port was taken
      if (accepts(port)) {
        pid_ = pid;
        port_ = port;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A daemon that never accepted within 10 s is killed and reaped, so no stray process remains.
    if (kill(pid, SIGKILL) == 0) waitpid(pid, &status, 0);
  }

  // A successful TCP connect to the port on loopback means the daemon is listening.
  static bool accepts(int port) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(sock);
    return connected;
  }

  std::string dir_;
  // Stays -1 until start sees the daemon accept a connection; running() tests it.
  pid_t pid_ = -1;
  int port_ = 0;
};

// Over the network the same order holds: actual_version.txt comes in a
// later rsync session than every file of the new version.
TEST(PushToAnRsyncDaemon, PutsTheVersionFileInPlaceAfterEveryFileOfTheVersion) {
  // The first push copies every folder and then the 4-byte version file; the second push, after
  // add_files makes 1.03, must leave every earlier file untouched.
  std::string root = make_tree();
  std::string module = make_temp_dir();
  std::string dest = module + "/site";
  fs::create_directory(dest);
  rsync_daemon daemon(module);
  ASSERT_TRUE(daemon.running());

  tool_run first = run_tool({"push", root, daemon.address("site")});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("copied:\n" + describe_folder(root, "1.01") +
                           describe_folder(root, "1.02") + "  actual_version.txt: 1 file, 4 bytes\n"),
            std::string::npos)
      << first.out;
  expect_same_tree(root, dest);
  // Every file under game_data, actual_version.txt included, arrives in the first push.
  size_t first_count = read_contents(root + "/game_data").size();
  EXPECT_EQ(daemon.wait_for_received(first_count).size(), first_count);

  std::map<std::string, entry_state> pushed = read_states(dest + "/game_data");
  add_files(root, {"CDTitles/New.png", "Songs/Pack B/Two/Two.ogg"});
  tool_run second = run_tool({"push", root, daemon.address("site")});
  EXPECT_EQ(second.status, 0) << second.err;
  expect_same_tree(root, dest);
  // Of everything pushed before, only the version file may change.
  pushed.erase("actual_version.txt");
  EXPECT_EQ(list_changed(pushed, dest + "/game_data"), std::vector<std::string>{});

  std::vector<std::pair<std::string, std::string>> received =
      daemon.wait_for_received(read_contents(root + "/game_data").size() + 1);
  ASSERT_GT(received.size(), first_count);
  // Only the second push's entries are left.
  received.erase(received.begin(), received.begin() + static_cast<long>(first_count));
  // The version file last, alone in its session.
  EXPECT_EQ(received.back().second, "game_data/actual_version.txt");
  std::vector<std::string> version_files;
  for (size_t i = 0; i + 1 < received.size(); ++i) {
    // The daemon serves each connection in its own process, so a different pid means that file
    // came in a session other than the version file's.
    EXPECT_NE(received[i].first, received.back().first) << received[i].second;
    version_files.push_back(received[i].second);
  }
  // Sorted, as the order rsync sends in is not checked, only that the set is exactly 1.03's files.
  std::sort(version_files.begin(), version_files.end());
  std::vector<std::string> expected;
  for (const auto& [path, content] : read_contents(root + "/game_data/1.03"))
    expected.push_back("game_data/1.03/" + path);
  EXPECT_EQ(version_files, expected);
  remove_tree(root);
  remove_tree(module);
}

TEST(PushToAnRsyncDaemon, RefusesADestAheadAndAcceptsOneWithoutATree) {
  std::string module = make_temp_dir();
  fs::create_directory(module + "/site");
  rsync_daemon daemon(module);
  ASSERT_TRUE(daemon.running());
  std::string newer = make_tree();
  add_files(newer, {"CDTitles/New.png"});
  // The first push into a DEST without game_data: nothing there to be ahead.
  tool_run first = run_tool({"push", newer, daemon.address("site")});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("(no version yet)"), std::string::npos) << first.out;

  // The stale tree stops at 1.02 while the site now has 1.03; with and without --dry-run, the push
  // exits with 1 and the module is unchanged.
  std::string stale = make_tree();
  std::map<std::string, entry_state> before = read_states(module);
  for (bool dry_run : {false, true}) {
    std::vector<std::string> args = {"push", stale, daemon.address("site")};
    if (dry_run) args.push_back("--dry-run");
    tool_run refused = run_tool(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "nothing was pushed: " + daemon.address("site") +
                               " is at version 1.03, ahead of " + stale + " at 1.02, so pushing "
                               "would take players back; push from the tree that published "
                               "1.03, or bring this one up to it first\n");
    EXPECT_EQ(read_states(module), before);
  }
  // A missing module folder is no first push, it is a wrong DEST.
  tool_run wrong = run_tool({"push", stale, daemon.address("elsewhere")});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("is that the right place, and does its folder exist?"),
            std::string::npos)
      << wrong.err;
  EXPECT_EQ(read_states(module), before);
  remove_tree(newer);
  remove_tree(stale);
  remove_tree(module);
}

}  // namespace
