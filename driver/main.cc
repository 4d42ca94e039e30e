// korvanth-updater: brings the game's installation, the folder above its own,
// up to the update server's version, however it was started. "--verify"
// checks and repairs the installation after the update, "--install" installs
// the game where there is none, "--help" prints the usage; an option it does
// not know prints the usage and changes nothing, and any other argument is
// ignored, as it always was.
#include <cstdlib>
#include <iostream>
#include <string>

#include "build_settings.h"
#include "layout.h"
#include "install_run.h"
#include "update_run.h"
#include "verify_run.h"
#include "version_record.h"
#include "interrupt.h"
#include "platform.h"
#include "program_swap.h"
#include "remote_steps.h"
#include "running_program.h"

int main(int argc, char** argv) {
  // First, so that the usage too is written the way the console is set up.
  set_up_console();
  bool verify = false;
  bool install = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help") {
      std::cout << kUsage << std::flush;
      restore_console();
      return 0;
    }
    if (arg == "--verify") {
      verify = true;
    } else if (arg == "--install") {
      install = true;
    } else if (!arg.empty() && arg[0] == '-') {
      // A mistyped option must not pass for a plain run.
      std::cerr << "korvanth-updater: unknown option \"" << arg << "\"\n\n" << kUsage << std::flush;
      restore_console();
      return 2;
    }
  }
  note_running_program();
  std::string elsewhere = enter_program_folder();
  remove_old_programs();
  set_replace_patience(KORVANTH_REPLACE_PATIENCE_MS);
  std::cout << kBanner;
  if (!elsewhere.empty()) std::cerr << "warning: " << elsewhere << "\n";
  transfer_settings settings;
  settings.user = KORVANTH_UPDATE_USER;
  settings.password = KORVANTH_UPDATE_PASSWORD;
  settings.connect_timeout_seconds = KORVANTH_CONNECT_TIMEOUT_SECONDS;
  settings.stall_seconds = KORVANTH_STALL_SECONDS;
  settings.text_limit_bytes = KORVANTH_TEXT_LIMIT_BYTES;
  settings.attempts = KORVANTH_ATTEMPTS;
  settings.retry_pause_ms = KORVANTH_RETRY_PAUSE_MS;
  settings.retry_after_limit_seconds = KORVANTH_RETRY_AFTER_LIMIT_SECONDS;
  settings.parallel_transfers = KORVANTH_PARALLEL_TRANSFERS;
  settings.http2_streams = KORVANTH_HTTP2_STREAMS;
  settings.ca_file = KORVANTH_CA_FILE;
  const char* ca_variable = KORVANTH_CA_VARIABLE;
  if (ca_variable[0] != '\0' && std::getenv(ca_variable)) settings.ca_file = std::getenv(ca_variable);

  update_target target;
  std::string host = KORVANTH_UPDATE_HOST;
  const char* host_variable = KORVANTH_HOST_VARIABLE;
  if (host_variable[0] != '\0' && std::getenv(host_variable)) host = std::getenv(host_variable);
  target.server_base = get_server_base(host);
  target.work_dir = ".";
  target.remote = make_remote_steps(settings);
  target.out = &std::cout;
  target.err = &std::cerr;
  target.live_status = is_output_terminal();
  target.public_key = KORVANTH_UPDATE_PUBLIC_KEY;
  watch_for_interrupt();
  int status = 0;
  if (install && !has_user_version(target.work_dir)) {
    status = install_game(target);
  } else {
    status = get_total_actualization(target);
    // A run that failed left what it could not finish for the next run; the
    // check would fetch it all again.
    if ((verify || install) && status == 0 && !was_interrupted()) status = verify_installation(target);
  }
  if (was_running_program_replaced())
    std::cerr << kUpdaterUpdatedNote;
  std::cout << "\n\n" << std::flush;
  stop_watching_for_interrupt();
  if (!was_interrupted()) wait_for_key(std::cout);
  restore_console();
  return status;
}
