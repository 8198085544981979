#pragma once

#include <string>
#include <string_view>

// Names and texts written into MySQL statement text. A name that comes from outside (a schema
// document, an event document) must stay one name, whatever characters it holds.
namespace qivo::sql {

// `name` between backquotes with every backquote inside doubled: always one identifier.
[[nodiscard]] std::string QuoteMySqlIdentifier(std::string_view name);

// A string literal for LIKE that matches `text` exactly: quotes doubled, and backslash,
// underscore and percent escaped so they match only themselves.
[[nodiscard]] std::string QuoteMySqlLikeExact(std::string_view text);

}  // namespace qivo::sql
