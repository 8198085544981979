#include "sql/odbc/db_odbc.hpp"

#include "sql/odbc/driver.hpp"
#include "utils/log.hpp"

namespace qivo::odbc {
namespace {

constexpr int kMaxConns = 50;

// Reports the failure, closes what was opened, and gives the failure back.
utils::Error fail(const utils::Error& err, const std::shared_ptr<sql::Pool>& pool,
                  std::string_view modulo,
                  std::source_location where = std::source_location::current()) {
  // The pool only holds the connection that failed its check or statement; the failure to
  // report is the one reported here.
  if (pool != nullptr) (void)pool->Close();
  return utils::Reported(err, modulo, where);
}

}  // namespace

std::string DbfConnectionText(const std::string& dirLocation) {
  return "Driver={Microsoft Visual FoxPro Driver}; SourceType=DBF; SourceDB=" + dirLocation +
         "; Exclusive=No; Collate=Machine; NULL=NO; DELETED=YES; BACKGROUNDFETCH=NO;";
}

utils::Result<std::shared_ptr<sql::Pool>> OpenODBC(const std::string& dirLocation) {
  // The folder goes into the connection text as it is; a semicolon there would end its value
  // and let the rest of the folder's name set connection keywords of its own.
  if (dirLocation.find(';') != std::string::npos) {
    return fail(utils::Error("La ruta de las tablas DBF no puede contener ';': " + dirLocation),
                nullptr, "qivo::odbc.OpenODBC");
  }
  utils::Status registered = Register();
  if (!registered) return fail(registered.error(), nullptr, "qivo::odbc.OpenODBC");
  auto pool = sql::Pool::Open("odbc", DbfConnectionText(dirLocation));
  if (!pool) return fail(pool.error(), nullptr, "qivo::odbc.OpenODBC");
  utils::Status checked = (*pool)->Ping();
  if (!checked) return fail(checked.error(), *pool, "qivo::odbc.OpenODBC");
  auto reprocess = (*pool)->Exec("SET REPROCESS TO 30");
  if (!reprocess) return fail(reprocess.error(), *pool, "qivo::odbc.OpenODBC");
  (*pool)->SetMaxOpenConns(kMaxConns);
  (*pool)->SetMaxIdleConns(kMaxConns);
  return *pool;
}

}  // namespace qivo::odbc
