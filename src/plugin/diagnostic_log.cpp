/*
 * Turns messages and plugin output into single timestamped lines and hands them to a sink. Log
 * joins its fields into one text, RelayPluginLine works out level, message and fields from a
 * plugin's own line, and both end in write, which filters by level and builds the line. Copies and
 * sub-logs share one sink, called with no lock held here, so a custom sink used from several
 * threads must do its own locking.
 */
#include "plugin/diagnostic_log.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/local_time.hpp"

namespace qivo::plugin {

namespace {

constexpr Level kMinimumLevel = Level::kDebug;

// The four-letter labels carry a trailing space so that the names after them line up.
std::string_view LevelLabel(Level level) {
  switch (level) {
    case Level::kTrace:
      return "[TRACE]";
    case Level::kDebug:
      return "[DEBUG]";
    case Level::kInfo:
      return "[INFO] ";
    case Level::kWarn:
      return "[WARN] ";
    case Level::kError:
      return "[ERROR]";
  }
  return "[DEBUG]";
}

std::string Timestamp() {
  const auto now = std::chrono::system_clock::now();
  const platform::LocalTime local = platform::ToLocal(now);
  // Taken from the same instant as the local time, so seconds and milliseconds belong together.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // The sign is printed separately, so the offset is split as a positive number: -21600 seconds
  // gives 360 minutes, printed as -0600.
  const int offset = std::abs(local.utcOffsetSeconds) / 60;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}{:02}", local.year,
                     local.month, local.day, local.hour, local.minute, local.second, millis,
                     local.utcOffsetSeconds < 0 ? '-' : '+', offset / 60, offset % 60);
}

void AppendField(std::string& out, std::string_view key, std::string_view value) {
  out += out.empty() ? "" : " ";
  out += key;
  out += '=';
  // Values with blanks, quotes or an equals sign are written as JSON strings, which keeps the
  // key=value pairs separable; an embedded newline becomes \n and cannot split the line.
  if (value.find_first_of(" \t\n\"=") != std::string_view::npos) {
    out += nlohmann::json(std::string(value)).dump();
  } else {
    out += value;
  }
}

void WriteToStdout(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  // One call per line: stdio locks the stream, so lines of different threads never mix.
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  // Without the flush, lines would wait in the buffer when standard output is a pipe or a file.
  std::fflush(stdout);
}

}  // namespace

DiagnosticLog::DiagnosticLog(std::string name, LogSink sink)
    : name_(std::move(name)),
      sink_(std::make_shared<const LogSink>(sink ? std::move(sink) : LogSink(WriteToStdout))) {}

DiagnosticLog DiagnosticLog::Named(std::string_view sub) const {
  DiagnosticLog named = *this;
  named.name_ += ".";
  named.name_ += sub;
  return named;
}

void DiagnosticLog::Log(Level level, std::string_view message,
                        std::initializer_list<LogField> fields) const {
  std::string text;
  for (const auto& [key, value] : fields) AppendField(text, key, value);
  write(level, message, text);
}

void DiagnosticLog::write(Level level, std::string_view message, const std::string& fields) const {
  if (level < kMinimumLevel) return;
  std::string line = Timestamp() + " " + std::string(LevelLabel(level)) + " " + name_ + ": ";
  line += message;
  if (!fields.empty()) line += ": " + fields;
  (*sink_)(line);
}

void DiagnosticLog::RelayPluginLine(std::string_view line) const {
  if (!line.empty() && line.front() == '{') {
    // Parsing runs with exceptions off: malformed JSON yields a discarded value, which is no
    // object, so the line falls through to the plain-text path below.
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_object() && record.contains("@message")) {
      Level level = Level::kDebug;
      const std::string levelText = record.value("@level", std::string("debug"));
      if (levelText == "trace") level = Level::kTrace;
      if (levelText == "info") level = Level::kInfo;
      if (levelText == "warn") level = Level::kWarn;
      if (levelText == "error") level = Level::kError;
      std::string fields;
      for (const auto& [key, value] : record.items()) {
        // Keys starting with "@" are hclog's own, such as its level and message, and are not
        // repeated as fields.
        if (key.starts_with("@")) continue;
        AppendField(fields, key, value.is_string() ? value.get<std::string>() : value.dump());
      }
      const auto& message = record["@message"];
      write(level, message.is_string() ? message.get<std::string>() : message.dump(), fields);
      return;
    }
  }
  // The prefix only selects the level and stays in the message.
  Level level = Level::kDebug;
  if (line.starts_with("[TRACE]")) level = Level::kTrace;
  if (line.starts_with("[INFO]")) level = Level::kInfo;
  if (line.starts_with("[WARN]")) level = Level::kWarn;
  if (line.starts_with("[ERROR]")) level = Level::kError;
  write(level, line, {});
}

}  // namespace qivo::plugin
