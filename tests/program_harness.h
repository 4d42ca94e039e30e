// The tests' harness for the built updater: each build as the tests start
// it (natively or under wine), and a fixture with a real web server and an
// installation beside it.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "apache_server.h"
#include "temp_dir.h"

// The installation's version record, below the fixture's folder.
const char kRecord[] = "/install/Data/data_version.bin";

// How a run of the updater ended, and what it wrote.
struct program_run {
  int status = -1;
  std::string out;
  std::string err;
};

// `text` in single quotes, for the shell.
std::string quote(std::string text);

// `copies` times every byte value in order: a body no text conversion keeps.
std::string binary_bytes(int copies);

// One build of the updater as the tests start it: the native binary, or the
// Windows .exe under wine.
struct updater_build {
  std::string name;
  std::string program;  // empty: this build was not given to the tests
  bool windows = false;
};

const updater_build kNativeBuild = {"Native", KORVANTH_UPDATER_BINARY, false};
const updater_build kOneAtATimeBuild = {"NativeOneAtATime", KORVANTH_ONE_AT_A_TIME_BINARY, false};
// Built with the public key of tests/keys/operator.pub.
const updater_build kSignedBuild = {"NativeSigned", KORVANTH_SIGNED_BINARY, false};
const updater_build kWindowsSignedBuild = {
    "WindowsSignedUnderWine",
    std::string(KORVANTH_WINDOWS_BUILD_DIR).empty()
        ? ""
        : std::string(KORVANTH_WINDOWS_BUILD_DIR) + "/korvanth-updater-signed.exe",
    true};
// Built before the updater knew binary patches, with the same key: what
// players who have not updated the updater run.
const updater_build kReferenceSignedBuild = {"ReferenceSigned", KORVANTH_REFERENCE_BINARY, false};
const updater_build kWindowsBuild = {
    "WindowsUnderWine",
    std::string(KORVANTH_WINDOWS_BUILD_DIR).empty()
        ? ""
        : std::string(KORVANTH_WINDOWS_BUILD_DIR) + "/korvanth-updater-for-tests.exe",
    true};


// Polls `condition` until it holds or `deadline` has passed: the tests wait
// for what they need to see, never for a fixed time. Returns whether it held.
bool wait_until(std::function<bool()> condition,
                std::chrono::milliseconds deadline = std::chrono::seconds(20));

// True once the process `pid` has ended (gone, or a zombie nobody reaped).
bool has_ended(int pid);

// The shell command that starts a Windows program under wine. Every program
// the tests start shares one wine prefix, made on first use. Empty when the
// prefix cannot be made.
std::string wine_command(std::string program);

// The shell command that starts `build`'s updater.
std::string start_command(updater_build build);

// A web server's document root and an installation at 1.00, side by side.
// Its own tests, in whichever file, run on kNativeBuild and kWindowsBuild
// (instantiated in program_harness.cc).
struct ProgramTest : testing::TestWithParam<updater_build> {
  void SetUp() override {
    if (GetParam().program.empty())
      GTEST_SKIP() << "the " << GetParam().name << " build was not given to the tests";
    dir = make_temp_dir();
    write_file(dir + "/install/Updater/readme.txt", "the updater's folder");
    // The updater works on the folder above its own, so it runs from inside
    // the installation, as players keep it.
    program = dir + "/install/Updater/korvanth-updater.exe";
    write_file(program, read_file(GetParam().program));
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    start = GetParam().windows ? wine_command(program) : quote(program);
    ASSERT_FALSE(start.empty()) << "cannot make the wine prefix; see " KORVANTH_WINE_PREFIX ".log";
    write_file(dir + kRecord, "1.00");
    write_file(dir + "/www/game_data/actual_version.txt", "1.00");
  }
  void TearDown() override {
    stop_apache(server);
    for (const std::string& folder : mounted) std::system(("umount " + quote(folder)).c_str());
    if (!dir.empty()) remove_tree(dir);
  }

  void serve(std::string extra_config = "") {
    stop_apache(server);
    server = start_apache(dir + "/www", KORVANTH_TEST_USER, KORVANTH_TEST_PASSWORD, 0,
                          extra_config);
    ASSERT_GT(server.pid, 0) << server.error;
  }

  // Serves over https, offering HTTP/2 and HTTP/1.1, with a certificate
  // that only server.ca_file vouches for.
  void serve_tls() {
    stop_apache(server);
    apache_options options;
    options.tls = true;
    server = start_apache(dir + "/www", KORVANTH_TEST_USER, KORVANTH_TEST_PASSWORD, options);
    ASSERT_GT(server.pid, 0) << server.error;
  }

  // Serves as serve() does, sending `path` below game_data at 64 KiB/s so
  // that a run can be caught in the middle of it.
  void serve_slowly(std::string path) {
    serve("<Location /game_data/" + path + ">\n"
          "  SetOutputFilter RATE_LIMIT\n"
          "  SetEnv rate-limit 64\n"
          "</Location>\n");
  }

  void publish(std::string path, std::string content) {
    write_file(dir + "/www/game_data/" + path, content);
  }

  // The shell command that runs the updater from its folder, its output
  // going to the files "out" and "err"; `shell_setup` runs first.
  // `args` follow the program.
  std::string make_updater_command(std::string shell_setup = "", std::string args = "") {
    // Without a server, a port where nothing listens.
    int port = via_port > 0 ? via_port : server.pid > 0 ? server.port : find_free_port();
    std::string scheme = server.pid > 0 && server.tls ? "https://" : "";
    return "cd " + quote(run_from.empty() ? dir + "/install/Updater" : run_from) + " && " + shell_setup +
           " KORVANTH_TEST_HOST=" + scheme + "127.0.0.1:" + std::to_string(port) + " exec " + start +
           (args.empty() ? "" : " " + args) + " </dev/null >" + quote(dir + "/out") + " 2>" + quote(dir + "/err");
  }

  // Starts the updater and returns at once; kill_updater ends it the way a
  // crash or a power cut would.
  bool start_updater_in_background(std::string args = "") {
    std::string background = make_updater_command("", args) + " & echo $! >" + quote(dir + "/updater.pid");
    return std::system(background.c_str()) == 0;
  }
  // Returns once the updater has ended, so that what it left is final: ""
  // or why it could not be ended.
  [[nodiscard]] std::string kill_updater() {
    int pid = std::atoi(read_file(dir + "/updater.pid").c_str());
    if (pid <= 0) return "no updater was started in the background";
    if (kill(pid, SIGKILL) != 0 && errno != ESRCH) return "cannot kill the updater";
    if (!wait_until([pid] { return has_ended(pid); })) return "the updater did not end";
    return "";
  }

  // How many times the access log shows a request for `path`.
  size_t count_requests(std::string path) {
    std::string log = read_access_log(server);
    size_t count = 0;
    for (size_t at = log.find(path + " HTTP/"); at != std::string::npos;
         at = log.find(path + " HTTP/", at + 1))
      ++count;
    return count;
  }

  program_run run_updater(std::string shell_setup = "", std::string args = "") {
    program_run run;
    std::string command = make_updater_command(shell_setup, args);
    int status = std::system(command.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file(dir + "/out");
    run.err = read_file(dir + "/err");
    return run;
  }

  // Mounts a small file system of `kilobytes` on `folder`, undone at the end
  // of the test; false where the machine does not allow it.
  bool mount_small_disk(std::string folder, int kilobytes) {
    std::system(("mkdir -p " + quote(folder)).c_str());
    std::string mount = "mount -t tmpfs -o size=" + std::to_string(kilobytes) + "k tmpfs " +
                        quote(folder) + " 2>/dev/null";
    if (std::system(mount.c_str()) != 0) return false;
    mounted.push_back(folder);
    return true;
  }

  std::string program;   // the updater in the installation's Updater folder
  std::string start;     // the shell command that starts it
  std::string run_from;  // the folder it is started from; empty: its own
  int via_port = 0;   // where the updater connects in place of the server (a proxy), 0: none
  std::vector<std::string> mounted;
  std::string dir;
  apache_server server;
};

void PrintTo(const updater_build& build, std::ostream* out);

// The test's name for a build.
std::string name_build(const testing::TestParamInfo<updater_build>& info);
