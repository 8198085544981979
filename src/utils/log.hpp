#pragma once

#include <chrono>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/error.hpp"
#include "utils/time_format.hpp"

namespace qivo::utils {

// The folder of every log file, relative to the current working folder at the moment of writing.
inline constexpr std::string_view kLogFolder = "./logs";

// Files older than this are removed by DebugLogs.
inline constexpr std::chrono::seconds kLogRetention{72LL * 24 * 3600};

// "qivo::app.SyncSend" for a report made inside qivo::app::SyncSend: the namespace path, a dot
// and the function name. Empty when the compiler gives no function name.
std::string ModuleName(const std::source_location& where);

// Appends one error record to the day's error log.
void logError(std::string_view modulo, unsigned linea, std::string_view msg);

// Prints the console block of an error report and appends its record.
void infoError(const Error& err, std::string_view modulo, unsigned linea);

// Reports an error under the module name of the reporting function ("qivo::server.SyncSend":
// a namespace path, a dot and the function's name) and the line that called it: console block,
// then one record in the day's error log. Each reporting site names its module itself, so the
// texts the logs show do not depend on where a source file lives. A log that cannot be written
// never becomes the caller's error.
void CtlError(const Error& err, std::string_view modulo,
              std::source_location where = std::source_location::current());

// CtlError, then the same error back: for the sites that report a failure where it arises and
// hand it on to their caller.
[[nodiscard]] Error Reported(const Error& err, std::string_view modulo,
                             std::source_location where = std::source_location::current());

// Appends one processed-event record to "./logs/<date>.event.<tipoProcesamiento>.processed.log".
// `generado` is the event's own time, printed in UTC; `procesado` is printed in local time.
void LogInfoEvent(std::string_view location, std::string_view tipoProcesamiento,
                  std::string_view idEvento, std::string_view tipoEvento,
                  std::string_view referencia, UtcSeconds generado, SystemTime procesado,
                  std::chrono::nanoseconds duracion);

// Appends one record of an event an operator skipped to "./logs/<date>.event.skipped.log": the
// location, the stream ("local" or "remoto"), the id, the error that held it and the document.
void LogSkippedEvent(std::string_view location, std::string_view tipoProcesamiento,
                     std::int64_t idEvento, std::string_view error, std::string_view documento);

// Removes every file under ./logs (at any depth) last modified kLogRetention ago or earlier.
// Folders stay; every failure is silent. Links inside ./logs are not followed: a link is removed
// by its own age, and what it leads to is never touched.
void DebugLogs();

// Reports a fault that unwound like CtlError, with the place where it was raised.
void ReportFault(const Fault& fault);

namespace detail {
void ReportFault(const std::exception_ptr& fault);
}

// Runs a background routine so that a fault unwinding out of it is reported like CtlError
// (with the place where a Fault was raised) instead of ending the process. On a fault the
// routine's result is a default-constructed value: success for Status.
template <class Routine>
auto RecoverError(Routine&& routine) -> decltype(routine()) {
  using R = decltype(routine());
  try {
    return routine();
  } catch (...) {
    detail::ReportFault(std::current_exception());
  }
  if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace qivo::utils
