// korvanth-publish run as an operator runs it, for the tests.
#pragma once

#include <string>
#include <vector>

// How one run of korvanth-publish ended.
struct tool_run {
  int status;
  std::string out;
  std::string err;
};

// Runs korvanth-publish with `args`.
tool_run run_tool(std::vector<std::string> args);
