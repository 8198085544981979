#pragma once

#include <string>
#include <string_view>

#include "dbschema/dbschema.hpp"
#include "location/events.hpp"
#include "sql/value.hpp"
#include "utils/error.hpp"

// The texts of an event turned into the typed values the FoxPro tables take, and the checks of
// the names that go into the DBF statements bare.
namespace qivo::location {

// The typed parameter of one DBF column: a double ("int", "decimal"), an integer ("tinyint"), a
// boolean ("boolean"), or a text; a date is the text {d 'yyyy-mm-dd'}, which the ODBC layer
// binds as a date.
using DbfValue = sql::Value;

// The value of an empty date: the FoxPro ODBC driver reads an empty date as this day too.
inline constexpr std::string_view kEmptyDbfDate = "{d '1899-12-30'}";

// The values of an action's attributes, converted by their columns' types in the schema map.
class DbfValues {
 public:
  // `mapTables` (none when null: every column is then unknown) outlives this object.
  explicit DbfValues(const dbschema::MapTables* mapTables) : mapTables_(mapTables) {}

  // One attribute's text converted by its column's type in the schema map.
  [[nodiscard]] utils::Result<DbfValue> Of(const XmlAttr& attr, const std::string& table) const;
  // The value compared with "==" against the dbf expression `expression` of `table`.
  [[nodiscard]] utils::Result<DbfValue> FromExpression(const std::string& table,
                                                       const std::string& expression,
                                                       const std::string& valueExpression) const;

 private:
  [[nodiscard]] const dbschema::Column* findColumn(const std::string& table,
                                                   const std::string& column) const;

  const dbschema::MapTables* mapTables_;
};

// `text` with blanks on the left up to `width` characters; a longer text unchanged.
[[nodiscard]] std::string PadDbfLeft(std::string_view text, int width);

// Refusals of names that would change what a statement does.
[[nodiscard]] utils::Status CheckDbfTableName(std::string_view table);
[[nodiscard]] utils::Status CheckDbfExpression(std::string_view table, std::string_view expression);

}  // namespace qivo::location
