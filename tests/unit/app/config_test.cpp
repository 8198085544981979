#include "app/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_folder.hpp"
#include "utils/console.hpp"

namespace qivo::app {
namespace {

using qivo::testing::ReadFile;
using qivo::testing::WriteFile;

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() : cwd_(temp_.path()) { std::filesystem::create_directory(temp_.path() / "logs"); }
  // The environment outlives the fixture: a password left set would reach the next test run in
  // this process.
  ~ConfigTest() override { unsetenv(kMysqlPasswordVariable); }

  std::filesystem::path File() const { return temp_.path() / "config.json"; }

  qivo::testing::TempFolder temp_;
  qivo::testing::WorkingFolder cwd_;
  Configuration configuration_;
};

TEST_F(ConfigTest, FirstRunWritesTheDefaultsByteForByteOwnerOnly) {
  setenv(kMysqlPasswordVariable, "s3cr<t", 1);
  ASSERT_TRUE(configuration_.Open().has_value());
  EXPECT_EQ(ReadFile(File()),
            "{\n"
            "  \"cias\": [],\n"
            "  \"mysql\": {\n"
            "    \"host\": \"localhost\",\n"
            "    \"port\": \"48803\",\n"
            "    \"pswd\": \"s3cr\\u003ct\",\n"
            "    \"user\": \"sync\"\n"
            "  },\n"
            "  \"portsrv\": \"48802\"\n"
            "}");
  struct stat info {};
  ASSERT_EQ(::stat(File().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const config c = configuration_.Current();
  EXPECT_EQ(c.PortSrv, "48802");
  EXPECT_EQ(c.MySql.Host, "localhost");
  EXPECT_EQ(c.MySql.Port, "48803");
  EXPECT_EQ(c.MySql.User, "sync");
  EXPECT_EQ(c.MySql.Pswd, "s3cr<t");
  EXPECT_TRUE(c.CIAS.empty());
}

// Unset, or empty as the packaged service's settings file has it until the administrator
// fills it in.
TEST_F(ConfigTest, FirstRunWithoutPasswordSettingWritesEmptyPasswordAndWarns) {
  for (const bool setEmpty : {false, true}) {
    SCOPED_TRACE(setEmpty ? "empty" : "unset");
    std::filesystem::remove(File());
    if (setEmpty) {
      setenv(kMysqlPasswordVariable, "", 1);
    } else {
      unsetenv(kMysqlPasswordVariable);
    }
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(configuration_.Open().has_value());
    (void)utils::Console().Flush();  // the console writes on a thread of its own
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                ::testing::HasSubstr(std::string("Advertencia: la variable ") +
                                     kMysqlPasswordVariable + " no esta definida o esta vacia"));
    EXPECT_THAT(ReadFile(File()), ::testing::HasSubstr("\"pswd\": \"\","));
  }
}

TEST_F(ConfigTest, ReadsKeysWithoutRegardToCaseAndNumbersAsText) {
  WriteFile(File(), R"({"PortSrv": 48802, "MYSQL": {"Host": "db", "port": 3306.0, "User": "u",
    "PSWD": true}, "cias": [{"NAME": "SUC01", "DirDbf": "/dbf", "apiHost": "http://t",
    "ApiKey": "k1", "extra": 1}, {"name": "SUC02"}]})");
  ASSERT_TRUE(configuration_.Open().has_value());
  const config c = configuration_.Current();
  EXPECT_EQ(c.PortSrv, "48802");
  EXPECT_EQ(c.MySql.Host, "db");
  EXPECT_EQ(c.MySql.Port, "3306");
  EXPECT_EQ(c.MySql.Pswd, "true");
  ASSERT_EQ(c.CIAS.size(), 2u);
  EXPECT_EQ(c.CIAS[0].Name, "SUC01");
  EXPECT_EQ(c.CIAS[0].DirDBF, "/dbf");
  EXPECT_EQ(c.CIAS[0].ApiHost, "http://t");
  EXPECT_EQ(c.CIAS[0].ApiKey, "k1");
  EXPECT_EQ(c.CIAS[0].Plugin, "");
  EXPECT_EQ(c.CIAS[1].ApiKey, "");
}

TEST_F(ConfigTest, MissingKeysReadAsEmptyWithoutDefaults) {
  WriteFile(File(), R"({"cias": []})");
  ASSERT_TRUE(configuration_.Open().has_value());
  EXPECT_EQ(configuration_.Current().PortSrv, "");
  EXPECT_EQ(configuration_.Current().MySql.User, "");
}

TEST_F(ConfigTest, RewriteKeepsUnknownKeysEntryCaseAndNumberTypes) {
  WriteFile(File(), R"({"PortSrv": 48802, "Extra": {"Nested": 1.5, "Flag": false},
    "mysql": {"host": "h", "port": "1", "user": "u", "pswd": "p", "Timeout": 30},
    "cias": [{"ApiKey": "k1", "Name": "SUC01", "Custom": [1, "a"]}]})");
  ASSERT_TRUE(configuration_.Open().has_value());
  auto cias = configuration_.Store()->Cias();
  cias.push_back({{"apihost", "http://t"},
                  {"apikey", "k2"},
                  {"dirdbf", "/d"},
                  {"name", "SUC02"},
                  {"plugin", ""}});
  configuration_.Store()->SetCias(cias);
  ASSERT_TRUE(configuration_.Store()->Write().has_value());
  ASSERT_TRUE(configuration_.Refresh().has_value());

  EXPECT_EQ(ReadFile(File()),
            "{\n"
            "  \"cias\": [\n"
            "    {\n"
            "      \"ApiKey\": \"k1\",\n"
            "      \"Custom\": [\n"
            "        1,\n"
            "        \"a\"\n"
            "      ],\n"
            "      \"Name\": \"SUC01\"\n"
            "    },\n"
            "    {\n"
            "      \"apihost\": \"http://t\",\n"
            "      \"apikey\": \"k2\",\n"
            "      \"dirdbf\": \"/d\",\n"
            "      \"name\": \"SUC02\",\n"
            "      \"plugin\": \"\"\n"
            "    }\n"
            "  ],\n"
            "  \"extra\": {\n"
            "    \"flag\": false,\n"
            "    \"nested\": 1.5\n"
            "  },\n"
            "  \"mysql\": {\n"
            "    \"host\": \"h\",\n"
            "    \"port\": \"1\",\n"
            "    \"pswd\": \"p\",\n"
            "    \"timeout\": 30,\n"
            "    \"user\": \"u\"\n"
            "  },\n"
            "  \"portsrv\": 48802\n"
            "}");
  ASSERT_EQ(configuration_.Current().CIAS.size(), 2u);
  EXPECT_EQ(configuration_.Current().CIAS[1].ApiKey, "k2");
}

TEST_F(ConfigTest, BadFilesAreErrorsAndStayUntouched) {
  const char* cases[] = {
      "{\"portsrv\": ",                     // cut short
      "[1, 2]",                             // not an object
      "{\"portsrv\": {\"a\": 1}}",          // not convertible to text
      "{\"cias\": {\"name\": \"x\"}}",      // cias not a list
      "{\"cias\": [{\"name\": [\"x\"]}]}",  // entry member not text
  };
  for (const char* content : cases) {
    WriteFile(File(), content);
    ::testing::internal::CaptureStdout();
    const utils::Status opened = configuration_.Open();
    (void)utils::Console().Flush();  // the console writes on a thread of its own
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(opened.has_value()) << content;
    EXPECT_THAT(console, ::testing::HasSubstr("========ERROR========")) << content;
    EXPECT_EQ(ReadFile(File()), content);
  }
}

}  // namespace
}  // namespace qivo::app
