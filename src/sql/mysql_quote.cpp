#include "sql/mysql_quote.hpp"

namespace qivo::sql {

std::string QuoteMySqlIdentifier(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.push_back('`');
  for (const char c : name) {
    if (c == '`') quoted.push_back('`');
    quoted.push_back(c);
  }
  quoted.push_back('`');
  return quoted;
}

std::string QuoteMySqlLikeExact(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('\'');
  for (const char c : text) {
    switch (c) {
      case '\'':
        quoted += "''";
        break;
      case '\\':
        // One backslash for the literal, one for the pattern.
        quoted += "\\\\\\\\";
        break;
      case '_':
      case '%':
        quoted.push_back('\\');
        quoted.push_back(c);
        break;
      case '\0':
        quoted += "\\0";
        break;
      default:
        quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

}  // namespace qivo::sql
