/*
 * Runs StartLocations against a temporary folder holding a config.json and a logs folder. Each
 * test writes the configuration, captures standard output and passes a starter lambda that plays
 * out success, an error or a thrown fault per entry. It then compares the returned status with the
 * entries tried, the console text or the log files. Shortened StartupTimes keep the retry
 * countdowns to milliseconds.
 */
#include "main/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/config.hpp"
#include "app/locations.hpp"
#include "support/temp_folder.hpp"
#include "utils/console.hpp"

namespace qivo::main {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Gives each test its own folder, configuration object and registry, so locations registered by
// one test can't be counted in another.
class StartLocationsTest : public ::testing::Test {
 protected:
  StartLocationsTest() : cwd_(temp_.path()) {
    std::filesystem::create_directory(temp_.path() / "logs");
  }
  // The argument is pasted into the JSON as it stands, so it must be a complete array, brackets
  // included.
  void WriteCias(const std::string& cias) {
    qivo::testing::WriteFile(temp_.path() / "config.json",
                             R"({"portsrv": "0", "mysql": {}, "cias": )" + cias + "}");
  }
  // Joins the content of every file in logs, so no test depends on a log's file name. The order of
  // directory entries is unspecified, so look for substrings and not for a position.
  std::string ErrorLog() {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path() / "logs")) {
      all += qivo::testing::ReadFile(entry.path());
    }
    return all;
  }

  // StartLocations with the fixture's configuration and registry.
  utils::Status Start(const LocationStarter& starter, const StartupTimes& times) {
    return StartLocations(config_, locations_, starter, times);
  }

  // Must stay declared before cwd_, which is built from its path. Destruction runs in reverse, so
  // cwd_ also goes before the folder does.
  qivo::testing::TempFolder temp_;
  qivo::testing::WorkingFolder cwd_;
  app::Configuration config_;
  app::LocationRegistry locations_;
  // A countdown has ten steps, 9 down to 0, so one retry waits about 10 ms here and many fit into
  // the one-second limit.
  StartupTimes fast_{.countdownStep = 1ms, .entryLimit = 1s};
};

TEST_F(StartLocationsTest, EmptyListStartsNothing) {
  WriteCias("[]");
  int calls = 0;
  ::testing::internal::CaptureStdout();
  const auto result = Start(
      [&](const app::CIA&) -> utils::Status {
        ++calls;
        return {};
      },
      fast_);
  (void)utils::Console().Flush();  // the console writes on a thread of its own
  // Taking the captured text also ends the capture, so the flush has to come first or late lines
  // would be missed.
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(calls, 0);
  // Comparing the whole text, not a part of it, also proves that no countdown was printed.
  EXPECT_EQ(console, "Trabajando con 0 ubicaciones\n");
}

TEST_F(StartLocationsTest, FailingEntryIsRetriedAfterCountdownInFileOrder) {
  WriteCias(R"([{"name": "A", "apikey": "a"}, {"name": "B", "apikey": "b"}])");
  std::vector<std::string> attempts;
  ::testing::internal::CaptureStdout();
  const auto result = Start(
      [&](const app::CIA& cia) -> utils::Status {
        attempts.push_back(cia.Name);
        // The attempt was already added above, so the size includes this call: sizes 1 and 2 fail
        // and the third try succeeds.
        if (cia.Name == "A" && attempts.size() < 3) return utils::Error("carpeta no existe");
        locations_.Put(cia.ApiKey, nullptr);
        return {};
      },
      fast_);
  (void)utils::Console().Flush();  // the console writes on a thread of its own
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(result.has_value());
  // B appears only after A has succeeded: a failing entry holds up those behind it instead of
  // being skipped.
  EXPECT_EQ(attempts, (std::vector<std::string>{"A", "A", "A", "B"}));
  // Each step starts with a carriage return and so overwrites the one before; only the last step
  // ends the line.
  EXPECT_THAT(console, HasSubstr("\rEsperando 9 segundos\rEsperando 8 segundos"));
  EXPECT_THAT(console, HasSubstr("\rEsperando 0 segundos\n"));
  EXPECT_THAT(console, HasSubstr("Trabajando con 2 ubicaciones\n"));
  EXPECT_THAT(ErrorLog(), HasSubstr("ERROR: carpeta no existe"));
}

TEST_F(StartLocationsTest, EntryThatKeepsFailingEndsWithTheTimeLimitError) {
  WriteCias(R"([{"name": "SUC9"}, {"name": "never"}])");
  int attempts = 0;
  ::testing::internal::CaptureStdout();
  const auto result = Start(
      [&](const app::CIA& cia) -> utils::Status {
        EXPECT_EQ(cia.Name, "SUC9");
        ++attempts;
        return utils::Error("no arranca");
      },
      StartupTimes{.countdownStep = 20ms, .entryLimit = 1s});
  (void)utils::Console().Flush();  // the console writes on a thread of its own
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "Ya se excedio el tiempo limite para iniciar CIA: SUC9 *** Ver Log de Errores***");
  // Five countdowns of 200 ms fill the second; the bounds leave room for a slow machine and for
  // how the last try falls against the limit.
  EXPECT_GE(attempts, 4);  // 200 ms per countdown within one second
  EXPECT_LE(attempts, 7);
}

TEST_F(StartLocationsTest, PluginFaultStopsTheLoopWithoutError) {
  WriteCias(R"([{"name": "A"}, {"name": "B"}, {"name": "C"}])");
  std::vector<std::string> attempts;
  ::testing::internal::CaptureStdout();
  const auto result = Start(
      [&](const app::CIA& cia) -> utils::Status {
        attempts.push_back(cia.Name);
        // A thrown fault is handled differently from a returned error: A and B are tried once
        // each, B is not retried and C is never reached. The result still counts as success, and
        // the message goes to the log.
        if (cia.Name == "B") throw utils::Fault(utils::Error("el plugin no respondio"));
        return {};
      },
      fast_);
  (void)utils::Console().Flush();  // the console writes on a thread of its own
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(attempts, (std::vector<std::string>{"A", "B"}));
  EXPECT_THAT(console, ::testing::Not(HasSubstr("Trabajando con")));
  EXPECT_THAT(ErrorLog(), HasSubstr("ERROR: el plugin no respondio"));
}

TEST_F(StartLocationsTest, UnreadableConfigurationIsAnError) {
  qivo::testing::WriteFile(temp_.path() / "config.json", "{oops");
  ::testing::internal::CaptureStdout();
  const auto result = Start([](const app::CIA&) -> utils::Status { return {}; }, fast_);
  (void)utils::Console().Flush();  // the console writes on a thread of its own
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(result.has_value());
  // The broken file must be left as it was, not replaced by a default configuration.
  EXPECT_EQ(qivo::testing::ReadFile(temp_.path() / "config.json"), "{oops");
}

}  // namespace
}  // namespace qivo::main
