// Prints what the agent's `install` verb would write, for packaging:
//
//   service-unit unit <executable as installed> [<folder holding its files now>]
//   service-unit environment
//
// The second argument of "unit" is the package's staging copy of the program folder, whose
// links (config.json, logs, status) say where the installed agent writes.
#include <cstdio>
#include <iostream>
#include <string_view>

#include "main/service_verbs.hpp"
#include "platform/service_unit.hpp"

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (what == "environment" && argc == 2) {
    std::cout << qivo::platform::EnvironmentFileText(std::nullopt);
    return 0;
  }
  if (what == "unit" && (argc == 3 || argc == 4)) {
    const auto unit = qivo::main::AgentServiceUnit(argv[2], argc == 4 ? argv[3] : "");
    auto text = qivo::platform::UnitFileText(qivo::main::AgentServiceIdentity(), unit);
    if (!text) {
      std::cerr << "service-unit: " << text.error().message() << "\n";
      return 1;
    }
    std::cout << *text;
    return 0;
  }
  std::cerr
      << "usage: service-unit unit <executable> [<files folder>] | service-unit environment\n";
  return 2;
}
