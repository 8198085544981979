#include "utils/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/files.hpp"
#include "utils/console.hpp"

namespace qivo::utils {
namespace {

constexpr std::string_view kSeparator = " | ";

std::filesystem::path LogFile(std::string_view suffix, SystemTime when) {
  return std::filesystem::path(kLogFolder) / (LocalDate(when) + std::string(suffix));
}

// One record, one append: pieces of concurrent writers never interleave inside a line.
void AppendRecord(const std::filesystem::path& file, std::string_view record) {
  if (auto written = platform::AppendToFile(file, record); !written) {
    ConsoleWrite("==slog== Error al abrir archivo de log " + written.error().message() + "\n");
  }
}

// Finds the '(' that opens the parameter list in a compiler's function signature, skipping
// parentheses inside template arguments and the "()" of operator().
size_t ParameterListStart(std::string_view signature) {
  int depth = 0;
  for (size_t i = 0; i < signature.size(); ++i) {
    const char c = signature[i];
    if (c == '<') ++depth;
    // The depth test keeps a '>' with no '<' before it, as in "operator->", from taking the depth
    // below zero, where no '(' would match.
    if (c == '>' && depth > 0) --depth;
    if (c == '(' && depth == 0) {
      if (signature.substr(0, i).ends_with("operator") && signature.substr(i).starts_with("()")) {
        ++i;
        continue;
      }
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string ModuleName(const std::source_location& where) {
  std::string_view signature = where.function_name();
  if (signature.empty()) return {};
  const size_t open = ParameterListStart(signature);
  // With no '(' found, `open` is npos and the whole signature stays. Example: "void
  // qivo::server::SyncSend(int)" loses "(int)" here, `start` becomes 5, and the split at the last
  // "::" gives "qivo::server.SyncSend".
  std::string_view qualified = signature.substr(0, open);
  // Drop the return type: the name starts after the last blank outside template arguments.
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < qualified.size(); ++i) {
    if (qualified[i] == '<') ++depth;
    if (qualified[i] == '>' && depth > 0) --depth;
    if (qualified[i] == ' ' && depth == 0) start = i + 1;
  }
  qualified = qualified.substr(start);
  while (!qualified.empty() && (qualified.front() == '*' || qualified.front() == '&')) {
    qualified.remove_prefix(1);
  }
  const size_t lastScope = qualified.rfind("::");
  if (lastScope == std::string_view::npos) return std::string(qualified);
  return std::string(qualified.substr(0, lastScope)) + "." +
         std::string(qualified.substr(lastScope + 2));
}

void logError(std::string_view modulo, unsigned linea, std::string_view msg) {
  // One clock reading serves both the stamp and the file name, so a record written around midnight
  // lands in the file of its own date.
  const SystemTime now = std::chrono::system_clock::now();
  const std::string record =
      fmt::format("[{}] MODULO: {}{}LINEA: {}{}ERROR: {}\n", Rfc822Stamp(now), modulo, kSeparator,
                  linea, kSeparator, msg);
  AppendRecord(LogFile(".error.log", now), record);
}

void infoError(const Error& err, std::string_view modulo, unsigned linea) {
  ConsoleWrite(fmt::format("========ERROR========\nModulo: {}\nLinea: {}\nError: {}\n", modulo,
                           linea, err.message()));
  logError(modulo, linea, err.message());
}

void CtlError(const Error& err, std::string_view modulo, std::source_location where) {
  infoError(err, modulo, where.line());
}

Error Reported(const Error& err, std::string_view modulo, std::source_location where) {
  infoError(err, modulo, where.line());
  return err;
}

void LogInfoEvent(std::string_view location, std::string_view tipoProcesamiento,
                  std::string_view idEvento, std::string_view tipoEvento,
                  std::string_view referencia, UtcSeconds generado, SystemTime procesado,
                  std::chrono::nanoseconds duracion) {
  // Stamp and file date come from the moment of writing, not from `procesado`, which is printed
  // separately.
  const SystemTime now = std::chrono::system_clock::now();
  const std::string record = fmt::format(
      "[{}] LOCATION: {}{}ID: {}{}TIPOEVENTO: {}{}REFERENCIA: {}{}GENERADO: {}{}PROCESADO: {}{}"
      "DURACION: {}\n",
      Rfc822Stamp(now), location, kSeparator, idEvento, kSeparator, tipoEvento, kSeparator,
      referencia, kSeparator, Rfc3339Utc(generado), kSeparator, Rfc3339(procesado), kSeparator,
      FormatDuration(duracion));
  AppendRecord(
      LogFile(std::string(".event.") + std::string(tipoProcesamiento) + ".processed.log", now),
      record);
}

void LogSkippedEvent(std::string_view location, std::string_view tipoProcesamiento,
                     std::int64_t idEvento, std::string_view error, std::string_view documento) {
  const SystemTime now = std::chrono::system_clock::now();
  const std::string record =
      fmt::format("[{}] LOCATION: {}{}TIPO: {}{}ID: {}{}ERROR: {}{}DOCUMENTO: {}\n",
                  Rfc822Stamp(now), location, kSeparator, tipoProcesamiento, kSeparator, idEvento,
                  kSeparator, error, kSeparator, documento);
  AppendRecord(LogFile(".event.skipped.log", now), record);
}

void DebugLogs() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const SystemTime now = std::chrono::system_clock::now();
  // Depth-first in lexical order; the walk ends at the first entry it cannot read. Only the logs
  // folder itself may be a link (an installation may keep its logs elsewhere): inside it a link
  // is an entry of its own, judged and removed by its own time, never entered or followed, so a
  // link to another folder (or to "..") cannot lead the removal out of logs.
  auto walk = [&](auto&& self, const fs::path& folder) -> bool {
    std::vector<fs::path> entries;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return false;
      entries.push_back(it->path());
    }
    if (ec) return false;
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
    for (const auto& entry : entries) {
      const auto own = platform::DescribeWithoutFollowing(entry);
      if (!own) return false;
      if (own->folder) {
        if (!self(self, entry)) return false;
        continue;
      }
      if (now - own->lastWrite >= kLogRetention) fs::remove(entry, ec);  // failure ignored
      ec.clear();
    }
    return true;
  };
  walk(walk, fs::path(kLogFolder));
}

void ReportFault(const Fault& fault) {
  infoError(fault.error(), ModuleName(fault.where()), fault.where().line());
}

namespace detail {

void ReportFault(const std::exception_ptr& fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const Fault& f) {
    ReportFault(f);
  } catch (const std::exception& e) {
    infoError(Error(e.what()), "", 0);
  } catch (...) {
    infoError(Error("fallo inesperado sin descripcion"), "", 0);
  }
}

}  // namespace detail

}  // namespace qivo::utils
