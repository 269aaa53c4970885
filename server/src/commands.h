// The subcommands of haulvane-server: serve, and the administration of companies and users.
#pragma once

#include <string>
#include <vector>

namespace haulvane::server {

// Runs the command line (without the program name); the result is the exit status.
int runCommandLine(const std::vector<std::string>& arguments);

}  // namespace haulvane::server
