#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "app/pass_steps.hpp"
#include "location/status.hpp"
#include "observe/location_metrics.hpp"
#include "pass_fakes.hpp"
#include "support/temp_folder.hpp"

namespace qivo::testing {

// A location's surroundings for one pass under test: a working folder with logs/ and status/ (for
// the error and processed-event logs, and the status files of the tests that use the real
// store), the location's metrics, and the stand-ins of its status store, its plugin and the
// central service.
class PassFixture : public ::testing::Test {
 protected:
  PassFixture() : cwd_(folder_.path()) {
    for (const char* sub : {"logs", "status"}) std::filesystem::create_directory(sub);
  }

  app::PassContext context() { return {name_, status_, central_, plugin_, metrics_}; }

  // The status document as the store holds it.
  [[nodiscard]] nlohmann::json StatusFile() const { return status_.GetJSON(); }
  // The error log of the day, all of it.
  [[nodiscard]] std::string ErrorLog() const {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path() / "logs")) {
      if (entry.path().string().ends_with(".error.log")) all += ReadFile(entry.path());
    }
    return all;
  }
  [[nodiscard]] std::size_t ErrorLogCount(const std::string& part) const {
    const std::string log = ErrorLog();
    std::size_t n = 0;
    for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
    return n;
  }

  TempFolder folder_;
  WorkingFolder cwd_;
  std::string name_ = "sucursal";
  FakeStatus status_;
  observe::LocationMetrics metrics_;
  FakePlugin plugin_;
  FakeCentral central_;
};

}  // namespace qivo::testing
