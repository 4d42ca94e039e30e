#include "program_harness.h"

#include <cstdlib>
#include <fstream>
#include <thread>

std::string quote(std::string text) { return "'" + text + "'"; }

namespace {

const char kWineLoader[] = "/usr/lib/wine/wine64";

}  // namespace

std::string binary_bytes(int copies) {
  std::string bytes;
  for (int copy = 0; copy < copies; ++copy)
    for (int byte = 0; byte < 256; ++byte) bytes += static_cast<char>(byte);
  return bytes;
}

bool wait_until(std::function<bool()> condition, std::chrono::milliseconds deadline) {
  auto give_up = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool has_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // "PID (NAME) STATE ...", where NAME may hold spaces and parentheses.
  size_t name_end = line.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= line.size()) return false;
  char state = line[name_end + 2];
  return state == 'Z' || state == 'X';
}

// The shell command that starts a Windows program under wine. Every program
// the tests start shares one wine prefix, made on first use; `flock` keeps
// test processes that start together from making it twice. Empty when the
// prefix cannot be made.
std::string wine_command(std::string program) {
  std::string prefix = KORVANTH_WINE_PREFIX;
  // Wine stores names in the locale's character set, and takes its ANSI code
  // page (Windows-1252) from the locale too.
  std::string environment = "env -u DISPLAY LC_ALL=C.UTF-8 WINEPREFIX=" + quote(prefix) +
                            " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' ";
  static bool ready = [&] {
    if (path_exists(prefix + "/system.reg")) return true;
    std::string make = "flock " + quote(prefix + ".lock") + " " + environment + kWineLoader +
                       " wineboot -i >" + quote(prefix + ".log") + " 2>&1";
    return std::system(make.c_str()) == 0;
  }();
  if (!ready) return "";
  return environment + kWineLoader + " " + quote(program);
}


// The shell command that starts `build`'s updater.
std::string start_command(updater_build build) {
  return build.windows ? wine_command(build.program) : quote(build.program);
}

void PrintTo(const updater_build& build, std::ostream* out) { *out << build.name; }

std::string name_build(const testing::TestParamInfo<updater_build>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Builds, ProgramTest, testing::Values(kNativeBuild, kWindowsBuild),
                         name_build);
