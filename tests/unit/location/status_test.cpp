#include "location/status.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"

namespace qivo::location {
namespace {

namespace fs = std::filesystem;

// Each test works in its own folder with ./status and ./logs, as the agent does.
class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory("status");
    fs::create_directory("logs");
  }

  static std::string Logs() {
    std::string all;
    for (const auto& entry : fs::directory_iterator("logs")) all += testing::ReadFile(entry.path());
    return all;
  }

  static std::vector<std::string> StatusFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("status")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempFolder folder_;
  testing::WorkingFolder cwd_{folder_.path()};
};

// One side of the status file: its last failure and its last success, the description as the
// file spells it (JSON-escaped).
struct SideText {
  std::string failureAt;
  std::string failureDescription;
  int failureId = 0;
  std::string successAt;
  int successId = 0;
};

// The status file's text, byte for byte, as the store writes it.
std::string statusFileText(const SideText& received, const SideText& sent) {
  const auto side = [](const SideText& s) {
    return R"({
    "failure": {
      "datetime": ")" +
           s.failureAt + R"(",
      "description": ")" +
           s.failureDescription + R"(",
      "id": )" +
           std::to_string(s.failureId) + R"(
    },
    "success": {
      "datetime": ")" +
           s.successAt + R"(",
      "id": )" +
           std::to_string(s.successId) + R"(
    }
  })";
  };
  return "{\n  \"received\": " + side(received) + ",\n  \"sent\": " + side(sent) + "\n}";
}

const std::string kFreshFile = statusFileText({}, {});

// An RFC 3339 local time with whole seconds: 2019-08-26T21:31:36-05:00 or ...Z.
const std::regex kDatetime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");

TEST_F(StatusTest, WithoutAFileCreatesAFreshOne) {
  StatusFileStore store;
  ASSERT_TRUE(store.OpenStatus("./status/abc_7").has_value());
  EXPECT_EQ(testing::ReadFile("status/abc_7.json"), kFreshFile);
  struct stat info {};
  ASSERT_EQ(::stat("status/abc_7.json", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(store.GetLastReceivedID(), "0");
  EXPECT_EQ(store.GetJSON(), nlohmann::json::parse(kFreshFile));
  EXPECT_EQ(Logs(), "");  // a first start is not a failure
}

TEST_F(StatusTest, WritesTheLayoutByteForByte) {
  StatusFileStore store;
  ASSERT_TRUE(store.OpenStatus("./status/abc_7").has_value());
  store.SetSentSuccess(12);
  store.SetReceivedFailure(42, "ODBC: <tabla> & \"arts\"\nlinea 2");
  const nlohmann::json document = store.GetJSON();
  const std::string sentAt = document["sent"]["success"]["datetime"];
  const std::string failedAt = document["received"]["failure"]["datetime"];
  EXPECT_TRUE(std::regex_match(sentAt, kDatetime)) << sentAt;
  EXPECT_TRUE(std::regex_match(failedAt, kDatetime)) << failedAt;
  SideText received;
  received.failureAt = failedAt;
  received.failureDescription = R"(ODBC: \u003ctabla\u003e \u0026 \"arts\"\nlinea 2)";
  received.failureId = 42;
  SideText sent;
  sent.successAt = sentAt;
  sent.successId = 12;
  EXPECT_EQ(testing::ReadFile("status/abc_7.json"), statusFileText(received, sent));
  // A new store reads back what the first wrote.
  StatusFileStore again;
  ASSERT_TRUE(again.OpenStatus("./status/abc_7").has_value());
  EXPECT_EQ(again.GetJSON(), document);
  EXPECT_EQ(again.GetJSON()["received"]["failure"]["description"],
            "ODBC: <tabla> & \"arts\"\nlinea 2");
  EXPECT_EQ(again.GetLastFailReceivedID(), 42);
}

TEST_F(StatusTest, ClearingAFailureEmptiesItsTime) {
  StatusFileStore store;
  ASSERT_TRUE(store.OpenStatus("./status/abc_7").has_value());
  store.SetSentFailure(5, "falla");
  EXPECT_EQ(store.GetLastFailProcessedID(), 5);
  store.SetSentFailure(0, "");
  const nlohmann::json failure = store.GetJSON()["sent"]["failure"];
  EXPECT_EQ(failure, (nlohmann::json{{"id", 0}, {"datetime", ""}, {"description", ""}}));
  EXPECT_EQ(store.GetLastFailProcessedID(), 0);
}

// The times the views read are the ones the file says, kept as time points: set by the setters,
// read from the file once when it is opened, gone with a cleared failure.
TEST_F(StatusTest, TimesAreKeptAsTheFileWritesThemAndReadBackAtOpen) {
  StatusFileStore store;
  ASSERT_TRUE(store.OpenStatus("./status/abc_7").has_value());
  EXPECT_EQ(store.SentTimes().lastSuccess, std::nullopt);
  EXPECT_EQ(store.ReceivedTimes().failingSince, std::nullopt);
  store.SetSentSuccess(4);
  store.SetReceivedFailure(9, "falla");
  const nlohmann::json document = store.GetJSON();
  const auto written = [&](const char* half, const char* part) {
    return utils::ParseRfc3339(document[half][part]["datetime"].get<std::string>());
  };
  ASSERT_NE(written("sent", "success"), std::nullopt);
  EXPECT_EQ(store.SentTimes().lastSuccess, written("sent", "success"));
  EXPECT_EQ(store.ReceivedTimes().failingSince, written("received", "failure"));
  EXPECT_EQ(store.SentTimes().failingSince, std::nullopt);

  StatusFileStore reopened;
  ASSERT_TRUE(reopened.OpenStatus("./status/abc_7").has_value());
  EXPECT_EQ(reopened.SentTimes().lastSuccess, written("sent", "success"));
  EXPECT_EQ(reopened.ReceivedTimes().failingSince, written("received", "failure"));
  reopened.SetReceivedFailure(0, "");
  EXPECT_EQ(reopened.ReceivedTimes().failingSince, std::nullopt);
}

struct GetterCase {
  std::string file;
  std::string lastReceived;
  std::int64_t failReceived;
  std::int64_t failProcessed;
};

TEST_F(StatusTest, GettersReadNumbersAsWrittenByHandOrByTheAgent) {
  const std::vector<GetterCase> cases = {
      {R"({"received":{"success":{"id":1523}}})", "1523", 0, 0},
      {R"({"received":{"success":{"id":1523.0},"failure":{"id":41.9}},"sent":{"failure":{"id":-7.9}}})",
       "1523", 41, -7},
      {R"({"received":{"success":{"id":1523.6}}})", "1524", 0, 0},
      {R"({"received":{"success":{"id":"1523"},"failure":{"id":"9"}},"sent":{"failure":{"id":true}}})",
       "", 0, 0},
      {R"({"received":{"success":{"id":null},"failure":{"id":1e300}},"sent":{"failure":{"id":18446744073709551615}}})",
       "", 0, 0},
      {R"({"RECEIVED":{"Success":{"ID":9007199254740993}},"Sent":{"FAILURE":{"Id":3}}})",
       "9007199254740993", 0, 3},
      {R"({"received":5})", "", 0, 0},
  };
  for (const GetterCase& c : cases) {
    testing::WriteFile("status/x.json", c.file);
    StatusFileStore store;
    ASSERT_TRUE(store.OpenStatus("./status/x").has_value()) << c.file;
    EXPECT_EQ(store.GetLastReceivedID(), c.lastReceived) << c.file;
    EXPECT_EQ(store.GetLastFailReceivedID(), c.failReceived) << c.file;
    EXPECT_EQ(store.GetLastFailProcessedID(), c.failProcessed) << c.file;
  }
}

// Members an earlier version kept beside a remote failure are dropped by the next failure write:
// what was applied is recorded in the location's database now.
TEST_F(StatusTest, AFailureWriteDropsTheProgressMembersOfEarlierVersions) {
  testing::WriteFile("status/y.json",
                     R"({"received":{"failure":{"id":8,"mysqldone":true,"dbfactionsdone":2}}})");
  StatusFileStore store;
  ASSERT_TRUE(store.OpenStatus("./status/y").has_value());
  EXPECT_EQ(store.GetLastFailReceivedID(), 8);
  store.SetReceivedFailure(0, "");
  EXPECT_EQ(nlohmann::json::parse(testing::ReadFile("status/y.json"))["received"]["failure"],
            nlohmann::json::parse(R"({"datetime":"","description":"","id":0})"));
}

TEST_F(StatusTest, SettersKeepMembersAddedByHandAndWriteKeysInLowerCase) {
  testing::WriteFile(
      "status/x.json",
      R"({"Sent":{"Success":{"ID":3,"Nota":"a mano"}},"Soporte":{"Ticket":"<77>"},)"
      R"("received":{"success":{"id":1523,"datetime":"2019-08-26T21:31:36-05:00"}}})");
  StatusFileStore store;
  ASSERT_TRUE(store.OpenStatus("./status/x").has_value());
  EXPECT_EQ(store.GetLastReceivedID(), "1523");
  store.SetReceivedSuccess(1524);
  EXPECT_EQ(store.GetLastReceivedID(), "1524");
  const auto written = nlohmann::json::parse(testing::ReadFile("status/x.json"));
  EXPECT_EQ(written["soporte"], (nlohmann::json{{"ticket", "<77>"}}));
  EXPECT_EQ(written["sent"]["success"]["id"], 3);
  EXPECT_EQ(written["sent"]["success"]["nota"], "a mano");
  EXPECT_EQ(written["sent"]["failure"]["id"], 0);  // filled in for the readers
  EXPECT_EQ(written["received"]["success"]["id"], 1524);
  EXPECT_FALSE(written.contains("Sent"));
  EXPECT_THAT(testing::ReadFile("status/x.json"), ::testing::HasSubstr("\\u003c77\\u003e"));
}

TEST_F(StatusTest, ADamagedFileIsKeptAsideAndReplaced) {
  for (const std::string damaged : {"{\"received\":{\"success\":{\"id\":15", "[1,2]", ""}) {
    fs::remove_all("status");
    fs::create_directory("status");
    testing::WriteFile("status/x.json", damaged);
    StatusFileStore store;
    ASSERT_TRUE(store.OpenStatus("./status/x").has_value());
    EXPECT_EQ(store.GetLastReceivedID(), "0");
    EXPECT_EQ(testing::ReadFile("status/x.json"), kFreshFile);
    const std::vector<std::string> files = StatusFiles();
    ASSERT_EQ(files.size(), 2u) << damaged;
    EXPECT_TRUE(std::regex_match(files[1], std::regex(R"(x\.json\.damaged-\d{8}T\d{6})")))
        << files[1];
    EXPECT_EQ(testing::ReadFile("status/" + files[1]), damaged);
    EXPECT_THAT(Logs(), ::testing::HasSubstr("ERROR: El archivo de status ./status/x.json esta "
                                             "danado ("));
    EXPECT_THAT(Logs(), ::testing::HasSubstr("); se conserva como ./status/x.json.damaged-"));
  }
}

TEST_F(StatusTest, WithoutItsFolderTheStoreWorksInMemoryAndLogsEveryWrite) {
  fs::remove_all("status");
  StatusFileStore store;
  auto opened = store.OpenStatus("./status/x");
  ASSERT_FALSE(opened.has_value());
  EXPECT_THAT(opened.error().message(), ::testing::HasSubstr("./status/x.json"));
  store.SetSentSuccess(8);
  store.SetReceivedFailure(9, "sin red");
  EXPECT_EQ(store.GetJSON()["sent"]["success"]["id"], 8);
  EXPECT_EQ(store.GetLastFailReceivedID(), 9);
  const std::string logs = Logs();
  size_t reports = 0;
  for (size_t at = logs.find("ERROR: "); at != std::string::npos;
       at = logs.find("ERROR: ", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 3u) << logs;  // the open and both setters
  // Until a write succeeds the store says why, naming the file, and refuses to sync.
  ASSERT_TRUE(store.WriteError().has_value());
  EXPECT_THAT(*store.WriteError(), ::testing::HasSubstr("./status/x.json"));
  EXPECT_FALSE(store.Writable().has_value());
  EXPECT_FALSE(store.Sync().has_value());
  // The next write that succeeds carries every change.
  fs::create_directory("status");
  ASSERT_TRUE(store.Writable().has_value());
  EXPECT_FALSE(store.WriteError().has_value());
  const auto written = nlohmann::json::parse(testing::ReadFile("status/x.json"));
  EXPECT_EQ(written["sent"]["success"]["id"], 8);
  EXPECT_EQ(written["received"]["failure"]["id"], 9);
  EXPECT_TRUE(store.Sync().has_value());
}

TEST_F(StatusTest, BothHalvesSetAtTheSameTimeBothLand) {
  StatusFileStore store;
  ASSERT_TRUE(store.OpenStatus("./status/x").has_value());
  constexpr int kRounds = 50;
  std::thread local([&] {
    for (int i = 1; i <= kRounds; ++i) {
      store.SetSentFailure(i, "falla local");
      store.SetSentSuccess(i);
    }
  });
  std::thread remote([&] {
    for (int i = 1; i <= kRounds; ++i) {
      store.SetReceivedSuccess(1000 + i);
      store.SetReceivedFailure(i % 2, "");
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < kRounds; ++i) {
      const nlohmann::json snapshot = store.GetJSON();
      ASSERT_TRUE(snapshot["sent"]["success"].contains("id"));
    }
  });
  local.join();
  remote.join();
  reader.join();
  StatusFileStore reread;
  ASSERT_TRUE(reread.OpenStatus("./status/x").has_value());
  EXPECT_EQ(reread.GetJSON()["sent"]["success"]["id"], kRounds);
  EXPECT_EQ(reread.GetLastFailProcessedID(), kRounds);
  EXPECT_EQ(reread.GetLastReceivedID(), std::to_string(1000 + kRounds));
  EXPECT_EQ(reread.GetLastFailReceivedID(), 0);
  EXPECT_EQ(StatusFiles(), std::vector<std::string>{"x.json"});  // no temporary file left
}

}  // namespace
}  // namespace qivo::location
