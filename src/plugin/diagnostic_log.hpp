#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// The plugin host's diagnostic log: named "plugin", debug level and above, on standard output,
// in the line format of HashiCorp's hclog that plugin authors know from Go hosts:
//   2024-05-01T10:00:00.123-0600 [DEBUG] plugin.filtro: starting plugin: path=./filtro
namespace qivo::plugin {

enum class Level { kTrace, kDebug, kInfo, kWarn, kError };

// Receives each finished line (without its end of line).
using LogSink = std::function<void(std::string_view line)>;

using LogField = std::pair<std::string_view, std::string>;

class DiagnosticLog {
 public:
  // An empty sink writes to standard output.
  explicit DiagnosticLog(std::string name = "plugin", LogSink sink = {});

  // The same log under "<name>.<sub>".
  [[nodiscard]] DiagnosticLog Named(std::string_view sub) const;

  void Log(Level level, std::string_view message,
           std::initializer_list<LogField> fields = {}) const;
  void Debug(std::string_view message, std::initializer_list<LogField> fields = {}) const {
    Log(Level::kDebug, message, fields);
  }
  void Info(std::string_view message, std::initializer_list<LogField> fields = {}) const {
    Log(Level::kInfo, message, fields);
  }
  void Warn(std::string_view message, std::initializer_list<LogField> fields = {}) const {
    Log(Level::kWarn, message, fields);
  }
  void Error(std::string_view message, std::initializer_list<LogField> fields = {}) const {
    Log(Level::kError, message, fields);
  }

  // One line of a plugin's standard error: an hclog JSON record keeps its level, message and
  // fields; a plain line takes its level from a "[WARN]"-style prefix, debug by default.
  void RelayPluginLine(std::string_view line) const;

 private:
  void write(Level level, std::string_view message, const std::string& fields) const;

  std::string name_;
  std::shared_ptr<const LogSink> sink_;
};

}  // namespace qivo::plugin
