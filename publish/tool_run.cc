/*
 * Runs the publish command in-process, returning its status and captured output.
 */
#include "tool_run.h"

#include <sstream>

#include "publish_command.h"

tool_run run_tool(std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = run_publish_command(args, out, err);
  return {status, out.str(), err.str()};
}
