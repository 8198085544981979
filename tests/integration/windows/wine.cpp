#include "integration/windows/wine.hpp"

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace qivo::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Wine::Wine(const fs::path& folder, std::map<std::string, std::string> environment,
           const std::map<std::string, std::string>& systemVariables)
    : logFolder_(folder), prefix_(folder / "wineprefix"), environment_(std::move(environment)) {
  environment_["WINEPREFIX"] = prefix_.string();
  environment_["WINEARCH"] = "win64";
  environment_["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  // Wine writes the event-log entries of its services on this channel.
  environment_["WINEDEBUG"] = "-all,+eventlog";
  const auto booted = Run({"wineboot", "-i"});
  EXPECT_EQ(booted.status, 0) << booted.output;
  // Before the service manager of the next boot reads them, once, for all its services.
  for (const auto& [name, value] : systemVariables) {
    const auto set =
        Run({"reg", "add", R"(HKLM\System\CurrentControlSet\Control\Session Manager\Environment)",
             "/v", name, "/d", value, "/f"});
    EXPECT_EQ(set.status, 0) << set.output;
  }
  // The boot goes on after wineboot returns and its service manager starts again at the end:
  // the server's own end says that it is over.
  Server("-w");
  Server("-p");
}

Wine::~Wine() { Server("-k"); }

Wine::Outcome Wine::Run(const std::vector<std::string>& arguments) {
  const fs::path output = logFolder_ / ("wine-" + std::to_string(++runs_) + ".txt");
  ChildProcess child(QIVO_WINE, arguments, logFolder_, output, environment_);
  Outcome outcome;
  outcome.status = child.WaitFor(120s).value_or(-1);
  outcome.output = ReadFile(output);
  return outcome;
}

std::string Wine::AllOutput() const {
  std::string all;
  for (int run = 1; run <= runs_; ++run) {
    all += ReadFile(logFolder_ / ("wine-" + std::to_string(run) + ".txt"));
  }
  return all;
}

void Wine::Server(const std::string& option) {
  ChildProcess server(QIVO_WINESERVER, {option}, logFolder_, logFolder_ / "wineserver.txt",
                      environment_);
  (void)server.WaitFor(60s);
}

}  // namespace qivo::testing
