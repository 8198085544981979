#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qivo::testing {

// Wine programs in a prefix of the test's own, made afresh for each run: Wine's service manager
// keeps a service that was deleted while in use, and starts it again at its next boot. One
// persistent wineserver serves it. A service sees the system's environment variables (set here
// in the registry, as an administrator sets them) and, on the Unix side that Wine's ODBC bridge
// reads, the environment of the program that started the service manager.
class Wine {
 public:
  Wine(const std::filesystem::path& folder, std::map<std::string, std::string> environment,
       const std::map<std::string, std::string>& systemVariables = {});
  ~Wine();
  Wine(const Wine&) = delete;
  Wine& operator=(const Wine&) = delete;

  struct Outcome {
    int status = -1;
    std::string output;
  };
  // Runs a Windows program (or one of Wine's: sc, net, reg, msiexec) to its end.
  Outcome Run(const std::vector<std::string>& arguments);
  // Everything Wine's own processes wrote, the service manager's and its services' included.
  [[nodiscard]] std::string AllOutput() const;
  // The Unix folder of the prefix's drive C:.
  [[nodiscard]] std::filesystem::path DriveC() const { return prefix_ / "drive_c"; }

 private:
  void Server(const std::string& option);

  std::filesystem::path logFolder_;
  std::filesystem::path prefix_;
  std::map<std::string, std::string> environment_;
  int runs_ = 0;
};

}  // namespace qivo::testing
