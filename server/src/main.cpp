// haulvane-server: the local stand-in for the cloud document store and the account service.
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  return haulvane::server::runCommandLine(std::vector<std::string>(argv + 1, argv + argc));
}
