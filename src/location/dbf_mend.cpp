/*
 * Mends FoxPro tables in a location's folder and reads their record counts straight from the
 * files. Opening the pool runs the journal recovery first; a statement refused for a stale index
 * leads to the rebuild, if the environment allows it, and is then run once more. Recovery and
 * rebuild share one lock policy, write what they did to the error log and pass the same text to
 * the mend counter when there is one. The record count lets an interrupted append be recognised on
 * a retry.
 */
#include "location/dbf_mend.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "dbf/table/companion.hpp"
#include "dbf/table/file.hpp"
#include "dbf/table/index_build.hpp"
#include "dbf/table/table_header.hpp"
#include "dbf/table/table_recovery.hpp"
#include "utils/log.hpp"

namespace qivo::location {
namespace {

constexpr std::string_view kJournalSuffix = ".qjl";

// The table layer's locks as a FoxPro user waits for them, a little longer: the agent works in
// the background.
dbf::LockPolicy mendLocks() {
  dbf::LockPolicy locks;
  locks.duration = std::chrono::seconds(10);
  return locks;
}

// The text is empty for kNone, which the folder recovery skips before it builds a message.
const char* describe(dbf::JournalOutcome outcome) {
  switch (outcome) {
    case dbf::JournalOutcome::kReplayed:
      return "un cambio interrumpido se completo desde su diario";
    case dbf::JournalOutcome::kTorn:
      return "un cambio interrumpido antes de llegar a la tabla se descarto";
    case dbf::JournalOutcome::kOutdated:
      return "el diario de un cambio interrumpido se descarto: la tabla cambio despues";
    case dbf::JournalOutcome::kNone:
      break;
  }
  return "";
}

}  // namespace

// An unset variable allows the rebuild, and so does any value other than the four compared below.
// Case does not matter: "OFF" becomes "off" and forbids it.
bool AutoReindexAllowed() {
  const char* set = std::getenv("QIVOSYNC_DBF_AUTO_REINDEX");
  if (set == nullptr) return true;
  std::string value(set);
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return !(value == "0" || value == "off" || value == "no" || value == "false");
}

// Returns no status: a table that cannot be recovered is logged and the next one is tried, so one
// bad journal does not keep the pool from being opened.
void RecoverDbfFolder(const std::string& folder, observe::DbfMends* mends) {
  std::error_code failed;
  // If the folder cannot be opened, `failed` is set and the loop runs zero times; the error is
  // logged after it.
  for (const auto& entry : std::filesystem::directory_iterator(folder, failed)) {
    const std::string name = entry.path().filename().string();
    // The length test comes first because the subtraction is unsigned and would wrap on a shorter
    // name. With `<=`, a file called just ".qjl" is passed over too, as it would leave no table
    // name.
    if (name.size() <= kJournalSuffix.size() ||
        name.compare(name.size() - kJournalSuffix.size(), kJournalSuffix.size(), kJournalSuffix) !=
            0) {
      continue;
    }
    const auto table =
        entry.path().parent_path() / name.substr(0, name.size() - kJournalSuffix.size());
    auto recovered = dbf::RecoverTable(table, mendLocks());
    if (!recovered) {
      utils::CtlError(
          utils::Error(fmt::format("Tabla {}: no se pudo recuperar: {}", table.filename().string(),
                                   recovered.error().message())),
          "qivo::location::odbc.RecoverDbfFolder");
      continue;
    }
    if (*recovered == dbf::JournalOutcome::kNone) continue;
    const std::string what =
        fmt::format("Tabla {} recuperada: {}", table.filename().string(), describe(*recovered));
    utils::CtlError(utils::Error(what), "qivo::location::odbc.RecoverDbfFolder");
    if (mends != nullptr) mends->JournalRecovered(what);
  }
  if (failed) {
    utils::CtlError(
        utils::Error(fmt::format("No se pudo leer el directorio {}: {}", folder, failed.message())),
        "qivo::location::odbc.RecoverDbfFolder");
  }
}

// Errors are returned unlogged; mendIndex puts their message into the advice for mending by hand.
utils::Status ReindexDbfTable(const std::string& folder, const std::string& table,
                              observe::DbfMends* mends) {
  const auto path = dbf::FindIgnoringCase(folder, table + ".dbf");
  if (!path) return utils::Error(fmt::format("La tabla {}.dbf no existe en {}", table, folder));
  auto rebuilt = dbf::Reindex(*path, mendLocks());
  if (!rebuilt) {
    return utils::Error(fmt::format("No se pudo reconstruir el indice de {}: {}",
                                    path->filename().string(), rebuilt.error().message()));
  }
  std::string tags;
  for (const auto& tag : rebuilt->tags) tags += (tags.empty() ? "" : ", ") + tag;
  const std::string what = fmt::format(
      "Indice de la tabla {} reconstruido: no coincidia con sus registros; etiquetas {} con {} "
      "registros",
      path->filename().string(), tags, rebuilt->records);
  utils::CtlError(utils::Error(what), "qivo::location::odbc.ReindexDbfTable");
  if (mends != nullptr) mends->IndexRebuilt(what);
  return {};
}

// Counts records marked as deleted too, since a DBF delete leaves the record in place.
utils::Result<std::int64_t> DbfRecordCount(const std::string& folder, const std::string& table) {
  const auto path = dbf::FindIgnoringCase(folder, table + ".dbf");
  if (!path) return utils::Error(fmt::format("La tabla {}.dbf no existe en {}", table, folder));
  auto file = dbf::File::Open(*path, dbf::File::Access::kRead);
  if (!file) {
    return utils::Error(
        fmt::format("No se pudo abrir {}: {}", path->string(), file.error().message()));
  }
  // A DBF header holds the record count in the four bytes from offset 4, so a file under 8 bytes
  // fails here.
  std::uint8_t count[4] = {};
  auto read = file->ReadAt(4, count, sizeof count);
  if (!read || *read != sizeof count) {
    return utils::Error(fmt::format("No se pudo leer la cabecera de {}", path->string()));
  }
  // Widened to 64 bits, any count stays non-negative and cannot be mistaken for the -1 that means
  // no pending append.
  return static_cast<std::int64_t>(dbf::ReadU32(count));
}

}  // namespace qivo::location
