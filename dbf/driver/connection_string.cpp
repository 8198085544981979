/*
 * Reads connection text in two steps. ParseConnectionString only splits it and judges no setting;
 * SessionFrom then checks the settings and builds the session, stopping at the first one it cannot
 * accept. Between the two, a DSN's settings can be added to the map, so all sides must use
 * upper-case keys. The kind of error matters to the caller: when connecting, kNotSupported becomes
 * state HYC00 and other kinds become 08001.
 */
#include "dbf/driver/connection_string.hpp"

#include <cctype>
#include <filesystem>
#include <optional>

#include "dbf/driver/text.hpp"

namespace qivo::dbf::driver {
namespace {

// Shrinks a view from both ends and copies once at the end. The cast to unsigned char is needed
// because isspace is undefined for negative values, which bytes above 127 can be.
std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// YES/NO and their usual spellings; nothing for anything else.
std::optional<bool> yesNo(const std::string& value) {
  const std::string word = UpperAscii(value);
  if (word == "YES" || word == "Y" || word == "ON" || word == "TRUE" || word == "1") return true;
  if (word == "NO" || word == "N" || word == "OFF" || word == "FALSE" || word == "0") return false;
  return std::nullopt;
}

Error refused(const std::string& what) {
  return {ErrorKind::kNotSupported, what + " is not supported by this DBF driver"};
}

}  // namespace

std::map<std::string, std::string> ParseConnectionString(std::string_view text) {
  std::map<std::string, std::string> keywords;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto equals = text.find('=', i);
    const auto semicolon = text.find(';', i);
    // An "=" after the next semicolon belongs to a later piece. In "abc;DSN=x" the semicolon is at
    // 3 and the "=" at 7, so the first piece is skipped and reading goes on at 4.
    if (equals == std::string_view::npos ||
        (semicolon != std::string_view::npos && semicolon < equals)) {
      if (semicolon == std::string_view::npos) break;
      i = semicolon + 1;  // a piece without "=": nothing to take
      continue;
    }
    const std::string keyword = UpperAscii(trimmed(text.substr(i, equals - i)));
    std::size_t j = equals + 1;
    while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    std::string value;
    if (j < text.size() && text[j] == '{') {
      // Inside braces blanks are kept as well as semicolons. Without a closing brace the value
      // runs to the end of the text; after one, anything up to the next semicolon is dropped.
      const auto close = text.find('}', j + 1);
      const auto end = close == std::string_view::npos ? text.size() : close;
      value = std::string(text.substr(j + 1, end - j - 1));
      j = close == std::string_view::npos ? text.size() : close + 1;
      const auto next = text.find(';', j);
      i = next == std::string_view::npos ? text.size() : next + 1;
    } else {
      const auto end = text.find(';', j);
      value = trimmed(text.substr(j, (end == std::string_view::npos ? text.size() : end) - j));
      i = end == std::string_view::npos ? text.size() : end + 1;
    }
    // The first setting of a keyword wins: "DSN=a;DSN=b" gives a.
    if (!keyword.empty() && keywords.count(keyword) == 0) keywords[keyword] = value;
  }
  return keywords;
}

Result<sql::Session> SessionFrom(const std::map<std::string, std::string>& keywords) {
  // A missing keyword and an empty one read the same, so the checks below treat them alike.
  const auto value = [&](const char* keyword) -> std::string {
    const auto found = keywords.find(keyword);
    return found == keywords.end() ? std::string() : found->second;
  };
  sql::Session session;
  const std::string sourceType = UpperAscii(value("SOURCETYPE"));
  if (!sourceType.empty() && sourceType != "DBF") {
    return refused("SourceType=" + value("SOURCETYPE") +
                   " (only SourceType=DBF, a folder of free "
                   "tables)");
  }
  const std::string folder = value("SOURCEDB");
  if (folder.empty()) {
    return Error(ErrorKind::kNotFound, "The connection string names no SourceDB folder");
  }
  // With an error_code, is_directory reports trouble by returning false instead of throwing.
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    return Error(ErrorKind::kNotFound,
                 "The SourceDB folder '" + folder + "' does not exist or cannot be read");
  }
  session.folder = folder;
  if (const std::string exclusive = value("EXCLUSIVE"); !exclusive.empty()) {
    auto on = yesNo(exclusive);
    if (!on) return Error(ErrorKind::kInvalidValue, "Exclusive=" + exclusive + " is not YES or NO");
    if (*on) return refused("Exclusive=Yes (the tables are shared with FoxPro)");
  }
  if (const std::string collate = value("COLLATE");
      !collate.empty() && UpperAscii(collate) != "MACHINE") {
    return refused("Collate=" + collate + " (only Collate=Machine)");
  }
  // All three must read as yes or no, but only NULL and DELETED change the session;
  // BACKGROUNDFETCH is checked and then has no effect.
  for (const char* keyword : {"NULL", "DELETED", "BACKGROUNDFETCH"}) {
    const std::string setting = value(keyword);
    if (setting.empty()) continue;
    auto on = yesNo(setting);
    if (!on) {
      return Error(ErrorKind::kInvalidValue,
                   std::string(keyword) + "=" + setting + " is not YES or NO");
    }
    if (std::string_view(keyword) == "NULL") session.nullDefaults = *on;
    if (std::string_view(keyword) == "DELETED") session.hideDeleted = *on;
  }
  return session;
}

}  // namespace qivo::dbf::driver
