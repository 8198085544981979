/*
 * Exercises the logging functions on real files: each LogTest case runs with a fresh temporary
 * folder as its working folder, so the relative "logs" folder they write to belongs to that case
 * alone. Where console text matters, a case captures stdout, logs, flushes the console and only
 * then takes the capture. The housekeeping cases set the times of files or links back and look at
 * what DebugLogs leaves. The rest check how a source location becomes a module name and how
 * RecoverError turns an exception into a report and a default value.
 */
#include "utils/log.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "support/temp_folder.hpp"
#include "support/time_zone.hpp"
#include "utils/console.hpp"

namespace qivo::utils {
namespace probe {
// A static member function, so that the location's function name carries a class as well as
// namespaces; only the last separator is expected to turn into a dot.
struct Probe {
  static std::source_location Here() { return std::source_location::current(); }
};
// A return type with template arguments and blanks must not confuse the name.
std::map<int, std::pair<int, int>> Free(std::source_location& where) {
  where = std::source_location::current();
  return {};
}
}  // namespace probe
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The order of the members matters: temp_ is built first because cwd_ takes its path, and cwd_ is
// destroyed first, while the folder still exists.
class LogTest : public ::testing::Test {
 protected:
  LogTest() : cwd_(temp_.path()) { fs::create_directory(temp_.path() / "logs"); }

  // The date is worked out at the call, in the time zone then in force, so a test that changes the
  // zone must do so before it logs and keep it until it reads.
  std::string Today(const std::string& suffix) {
    return qivo::testing::ReadFile(temp_.path() / "logs" /
                                   (LocalDate(std::chrono::system_clock::now()) + suffix));
  }

  qivo::testing::TempFolder temp_;
  qivo::testing::WorkingFolder cwd_;
};

// clang-format off
void ReportHere() { CtlError(Error("no hay conexion"), "qivo::utils::{anonymous}.ReportHere"); } const unsigned kReportLine = __LINE__;
// clang-format on

TEST_F(LogTest, CtlErrorWritesConsoleBlockAndOneRecordNamingTheCaller) {
  ::testing::internal::CaptureStdout();
  // The line expected below is the one inside ReportHere, not this one. kReportLine is defined on
  // the same source line as the CtlError call, so __LINE__ gives the number that call reports.
  ReportHere();
  (void)Console().Flush();  // the console writes on a thread of its own
  const std::string console = ::testing::internal::GetCapturedStdout();
  const std::string line = std::to_string(kReportLine);

  EXPECT_EQ(console,
            "========ERROR========\nModulo: qivo::utils::{anonymous}.ReportHere\n"
            "Linea: " +
                line + "\nError: no hay conexion\n");
  // MatchesRegex must match the whole file, so a second record would fail the test. The stamp
  // reads like "26 Aug 19 17:05 CST"; the last group also admits numeric offsets such as -05.
  EXPECT_THAT(Today(".error.log"),
              MatchesRegex("\\[[0-9]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2} [A-Za-z+0-9-]+\\] "
                           "MODULO: qivo::utils::\\{anonymous\\}\\.ReportHere \\| "
                           "LINEA: " +
                           line + " \\| ERROR: no hay conexion\n"));
}

TEST_F(LogTest, MultiLineMessagesAreWrittenUnchangedAndRecordsAppend) {
  ::testing::internal::CaptureStdout();
  CtlError(Error("uno\ndos"), "prueba");
  CtlError(Error("tres"), "prueba");
  (void)Console().Flush();  // the console writes on a thread of its own
  ::testing::internal::GetCapturedStdout();
  const std::string log = Today(".error.log");
  // The line break inside the message is not escaped, and the '[' of the next record follows
  // directly after the end of this one.
  EXPECT_THAT(log, HasSubstr("ERROR: uno\ndos\n["));
  EXPECT_TRUE(log.ends_with("ERROR: tres\n"));
}

TEST_F(LogTest, MissingLogFolderPrintsSlogLineAndNothingElse) {
  fs::remove_all(temp_.path() / "logs");
  ::testing::internal::CaptureStdout();
  logError("m", 1, "x");
  (void)Console().Flush();  // the console writes on a thread of its own
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(console, MatchesRegex("==slog== Error al abrir archivo de log .*\n"));
  // The logger must not create the folder by itself.
  EXPECT_FALSE(fs::exists(temp_.path() / "logs"));
}

TEST_F(LogTest, ProcessedEventRecordShowsTheEventTimeInUtcAndTheProcessingTimeInLocalTime) {
  // This is 2019-08-26T22:05:09Z, and the processing time is three seconds later. Mexico City was
  // five hours behind UTC on that date, so 22:05:12Z is expected as 17:05:12-05:00.
  const UtcSeconds generated(std::chrono::seconds(1566857109));
  const SystemTime processed(std::chrono::seconds(1566857112));
  // The day's file is named in the same zone the records are written in.
  qivo::testing::TimeZone zone("America/Mexico_City");
  // The duration is passed by itself, not worked out from the two times: they lie 3 s apart, yet
  // 1500 ms must be shown as 1.5s. The second argument becomes part of the file name.
  LogInfoEvent("SUC01", "remoto", "42", "ACTEXIST", "FAC-9", generated, processed,
               std::chrono::milliseconds(1500));
  LogInfoEvent("SUC01", "remoto", "43", "ACTEXIST", "FAC-10", kZeroTime, processed,
               std::chrono::milliseconds(2));
  EXPECT_THAT(Today(".event.remoto.processed.log"),
              MatchesRegex("\\[.*\\] LOCATION: SUC01 \\| ID: 42 \\| TIPOEVENTO: ACTEXIST \\| "
                           "REFERENCIA: FAC-9 \\| GENERADO: 2019-08-26T22:05:09Z \\| "
                           "PROCESADO: 2019-08-26T17:05:12-05:00 \\| DURACION: 1.5s\n"
                           "\\[.*\\] LOCATION: SUC01 \\| ID: 43 \\| TIPOEVENTO: ACTEXIST \\| "
                           "REFERENCIA: FAC-10 \\| GENERADO: 0001-01-01T00:00:00Z \\| "
                           "PROCESADO: 2019-08-26T17:05:12-05:00 \\| DURACION: 2ms\n"));
}

TEST_F(LogTest, HousekeepingRemovesFilesOfSeventyTwoDaysAnywhereAndKeepsFolders) {
  const auto now = fs::file_time_type::clock::now();
  const fs::path logs = temp_.path() / "logs";
  fs::create_directories(logs / "sub" / "empty");
  struct Case {
    fs::path file;
    fs::file_time_type::duration age;
    bool kept;
  };
  // DebugLogs runs a moment after now was taken, so the file set to exactly the retention is
  // already a little past it. The young file has an hour to spare, so a slow run cannot tip it
  // over. Extension and depth make no difference.
  const Case cases[] = {
      {logs / "old.error.log", kLogRetention + std::chrono::seconds(1), false},
      {logs / "exactly.txt", kLogRetention, false},
      {logs / "sub" / "nested.old", kLogRetention + std::chrono::hours(24), false},
      {logs / "young.error.log", kLogRetention - std::chrono::hours(1), true},
      {logs / "sub" / "today.log", std::chrono::seconds(0), true},
  };
  for (const auto& c : cases) {
    qivo::testing::WriteFile(c.file, "x");
    // Has to follow the write, which would set the time back to the present.
    fs::last_write_time(c.file, now - c.age);
  }
  DebugLogs();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.file), c.kept) << c.file;
  EXPECT_TRUE(fs::is_directory(logs / "sub" / "empty"));
}

// Sets the time of a link itself, not of what it leads to.
void SetOwnTime(const fs::path& link, std::chrono::seconds age) {
  // system_clock counts from the Unix epoch, as utimensat expects; the epoch of the file clock is
  // up to the library, so it cannot be used here.
  const auto when = std::chrono::system_clock::now() - age;
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const timespec stamp{.tv_sec = seconds.count(), .tv_nsec = 0};
  // The first entry is the access time, the second the modification time.
  const timespec times[2] = {stamp, stamp};
  // Without AT_SYMLINK_NOFOLLOW the target would be aged instead. A failed ASSERT leaves only this
  // function; the calling test runs on but is marked as failed.
  ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << link;
}

TEST_F(LogTest, HousekeepingNeverFollowsLinksOutOfTheLogsFolderAndAgesALinkByItsOwnTime) {
  const auto old = kLogRetention + std::chrono::hours(24);
  const fs::path logs = temp_.path() / "logs";
  const fs::path outside = temp_.path() / "archivo-real";
  fs::create_directory(outside);
  const fs::path outsideOld = outside / "viejo.dbf";
  const fs::path config = temp_.path() / "config.json";
  const fs::path otherOld = temp_.path() / "otro-viejo.txt";
  for (const auto& file : {outsideOld, config, otherOld}) {
    qivo::testing::WriteFile(file, "x");
    fs::last_write_time(file, fs::file_time_type::clock::now() - old);
  }
  // A young link into another folder, a young link to the agent's own folder, a young link to
  // an old file and an old link to a young one.
  fs::create_directory_symlink(outside, logs / "archivo");
  // A relative target is resolved from the link's own folder, so this leads to temp_.path(), where
  // old files lie. Walking through it would also come back to logs and to this link again.
  fs::create_directory_symlink("..", logs / "up");
  fs::create_symlink(otherOld, logs / "joven-a-viejo");
  const fs::path young = outside / "joven.txt";
  qivo::testing::WriteFile(young, "x");
  fs::create_symlink(young, logs / "viejo-a-joven");
  // fs::last_write_time follows links and would age joven.txt, hence the helper.
  SetOwnTime(logs / "viejo-a-joven", old);

  DebugLogs();

  EXPECT_TRUE(fs::exists(outsideOld));
  EXPECT_TRUE(fs::exists(config));
  EXPECT_TRUE(fs::exists(otherOld));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::is_symlink(logs / "archivo"));
  EXPECT_TRUE(fs::is_symlink(logs / "up"));
  EXPECT_TRUE(fs::is_symlink(logs / "joven-a-viejo"));
  // symlink_status reports a name that is gone as not found instead of throwing. Only the link may
  // go; its target was checked above.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(logs / "viejo-a-joven")));
}

TEST_F(LogTest, HousekeepingWalksALogsFolderThatIsItselfALink) {
  const fs::path real = temp_.path() / "logs-real";
  fs::create_directory(real);
  // Works because the fixture left the folder empty; fs::remove fails on a folder with content.
  fs::remove(temp_.path() / "logs");
  fs::create_directory_symlink(real, temp_.path() / "logs");
  qivo::testing::WriteFile(real / "viejo.error.log", "x");
  fs::last_write_time(real / "viejo.error.log",
                      fs::file_time_type::clock::now() - kLogRetention - std::chrono::hours(1));
  DebugLogs();
  // Links inside logs are not walked, but logs itself may be one, for instance to keep the records
  // on another disk.
  EXPECT_FALSE(fs::exists(real / "viejo.error.log"));
}

TEST(ModuleName, NamespacePathDotFunction) {
  // A default source_location has an empty function name.
  EXPECT_EQ(ModuleName(std::source_location()), "");
  EXPECT_EQ(ModuleName(probe::Probe::Here()), "qivo::utils::probe::Probe.Here");
  std::source_location where;
  (void)probe::Free(where);
  EXPECT_EQ(ModuleName(where), "qivo::utils::probe.Free");
  auto lambda = [] { return std::source_location::current(); };
  // How a lambda is spelled depends on the compiler, so only the enclosing class is checked, which
  // GoogleTest names suite_test_Test.
  EXPECT_THAT(ModuleName(lambda()), HasSubstr("ModuleName_NamespacePathDotFunction_Test"));
}

TEST(RecoverError, ReportsFaultsWithTheirOriginAndReturnsDefault) {
  qivo::testing::TempFolder temp;
  // This case does not use LogTest, so it sets up its own working folder; otherwise records could
  // land where the tests were started.
  qivo::testing::WorkingFolder cwd(temp.path());
  ::testing::internal::CaptureStdout();
  const Status fromFault = RecoverError([]() -> Status { throw Fault(Error("plugin caido")); });
  const int fromStd = RecoverError([]() -> int { throw std::runtime_error("boom"); });
  RecoverError([] { throw 7; });
  const Status normal = RecoverError([]() -> Status { return Error("normal"); });
  (void)Console().Flush();  // the console writes on a thread of its own
  const std::string console = ::testing::internal::GetCapturedStdout();

  // The default of Status is success, so a caller cannot tell a recovered fault from a normal end
  // by the result alone.
  EXPECT_TRUE(fromFault.has_value());
  EXPECT_EQ(fromStd, 0);
  ASSERT_FALSE(normal.has_value());
  EXPECT_EQ(normal.error().message(), "normal");
  EXPECT_THAT(console, HasSubstr("Error: plugin caido\n"));
  EXPECT_THAT(console,
              HasSubstr("RecoverError_ReportsFaultsWithTheirOriginAndReturnsDefault_Test"));
  EXPECT_THAT(console, HasSubstr("Modulo: \nLinea: 0\nError: boom\n"));
  EXPECT_THAT(console, HasSubstr("Error: fallo inesperado sin descripcion\n"));
}

}  // namespace
}  // namespace qivo::utils
