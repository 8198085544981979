// The driver through the real unixODBC driver manager, registered for the test with ODBCSYSINI,
// called the way the agent calls it: wide entry points, the FoxPro connection text, parameters
// bound by the agent's rules (texts as SQL_CHAR, date escapes as SQL_TYPE_DATE, integers as
// doubles, booleans as bits), results read by bound columns and by SQLGetData in pieces.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <fstream>
#include <variant>

#include "dbf/table/file_observer.hpp"
#include "dbf/table/journal.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf {
namespace {

// Turns UTF-8 into the UTF-16 that the wide entry points take. The input must hold whole,
// well-formed sequences: the lead byte alone decides how many continuation bytes are read after
// it. Example: ½ is C2 BD, so extra is 1, the lead byte keeps 0x02, and 0x02 << 6 | 0x3D gives
// 0xBD.
std::u16string wide(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t point = c;
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    // The mask shrinks as the sequence grows, because a longer sequence spends more lead bits on
    // its length: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    if (extra > 0) point = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) point = point << 6 | (text[i + k] & 0x3F);
    i += extra + 1;
    // Points past the 16-bit range become a surrogate pair. U+1F600 less 0x10000 is 0xF600, whose
    // upper bits give 0xD83D and whose lower ten bits give 0xDE00.
    if (point >= 0x10000) {
      point -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (point >> 10));
      out += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    } else {
      out += static_cast<char16_t>(point);
    }
  }
  return out;
}

// Turns UTF-16 read from the driver back into UTF-8, one unit at a time, so that results compare
// directly with the literals in the tests. A unit such as 0x00BD falls in the middle range and
// gives C2 BD again.
std::string narrow(const std::u16string& text) {
  std::string out;
  for (const char16_t unit : text) {
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (unit < 0x800) {
      out += static_cast<char>(0xC0 | (unit >> 6));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (unit >> 12));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

// Borrows the text's own buffer: the string must outlive the call that gets the pointer, which is
// why callers keep the result of wide() in a named variable. The cast relies on SQLWCHAR being 16
// bits wide, as unixODBC has it by default.
const SQLWCHAR* w(const std::u16string& text) {
  return reinterpret_cast<const SQLWCHAR*>(text.c_str());
}

// Registers the driver under the FoxPro driver's name in a private odbcinst.ini.
class DriverRegistration : public ::testing::Environment {
 public:
  // Runs before the first test, and so before the first connection makes the driver manager look
  // up the driver's name. The section name written here must be the same as the Driver value in
  // connectionText, or no connection finds the library.
  void SetUp() override {
    std::ofstream ini(folder_.path() / "odbcinst.ini");
    ini << "[Microsoft Visual FoxPro Driver]\nDescription=Qivo DBF driver\nDriver="
        << QIVO_DBF_DRIVER << "\n";
    // Closing flushes the text, so the file is complete before the variable points the driver
    // manager to it.
    ini.close();
    ::setenv("ODBCSYSINI", folder_.path().c_str(), 1);
  }

 private:
  // Lives as long as the environment object, so the ini file stays in place for the whole run.
  qivo::testing::TempFolder folder_;
};

// The registration happens while this variable is initialised, ahead of the test run. GoogleTest
// takes ownership of the object and deletes it, so nothing here may.
const auto* const kRegistration = ::testing::AddGlobalTestEnvironment(new DriverRegistration);

// The folder goes in without quotes, even with blanks in its path. The text ends in a semicolon so
// that a test can append more keywords to it.
std::string connectionText(const std::filesystem::path& folder) {
  return "Driver={Microsoft Visual FoxPro Driver}; SourceType=DBF; SourceDB=" + folder.string() +
         "; Exclusive=No; Collate=Machine; NULL=NO; DELETED=YES; BACKGROUNDFETCH=NO;";
}

// A value as the agent hands it to its ODBC layer.
using Parameter = std::variant<std::nullptr_t, std::string, double, bool, std::int64_t>;

struct Diagnostic {
  std::string state;
  std::string message;
};

// Reads the first diagnostic record of a handle, and gives two empty texts when there is none. It
// must be called before the handle is used again or freed, since the next ODBC call on a handle
// discards its records.
Diagnostic diagnosticOf(SQLSMALLINT kind, SQLHANDLE handle) {
  // Five characters of SQLSTATE and the terminator. For the message below, the wide function
  // counts its buffer in characters, so 512 is the number of units and not of bytes.
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR message[512] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRecW(kind, handle, 1, state, &native, message, 512, &length))) {
    return {};
  }
  return {narrow(reinterpret_cast<const char16_t*>(state)),
          narrow(reinterpret_cast<const char16_t*>(message))};
}

// One connection with at most one current statement. Execute replaces the statement, RowCount and
// Rows read from the one it left, and a failure is copied into last_ so that it can still be read
// after the statement is gone.
class Odbc {
 public:
  Odbc() {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    // The version has to be set before a connection can be allocated on the environment, and it
    // also chooses the ODBC 3 states (42S02, HYC00) that the tests expect.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
  }
  ~Odbc() {
    // The order is fixed by ODBC: a connection is disconnected before it is freed, and freed
    // before its environment. Disconnecting also drops the statements still allocated on it, so
    // stmt_ needs no call of its own.
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  SQLRETURN Connect(const std::string& text) {
    const std::u16string in = wide(text);
    const SQLRETURN code = SQLDriverConnectW(dbc_, nullptr, const_cast<SQLWCHAR*>(w(in)), SQL_NTS,
                                             nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    connected_ = SQL_SUCCEEDED(code);
    // Only a failed connection is recorded here; a warning given along with success leaves last_
    // as it was.
    if (!connected_) last_ = diagnosticOf(SQL_HANDLE_DBC, dbc_);
    return code;
  }

  // Prepares, binds as the agent does and executes; gives the return code of SQLExecute.
  SQLRETURN Execute(const std::string& statement, const std::vector<Parameter>& parameters = {}) {
    // Dropping the old statement first also drops its bindings, which point into buffers_ and
    // lengths_; both are refilled below.
    Release();
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
    const std::u16string text = wide(statement);
    SQLRETURN code = SQLPrepareW(stmt_, const_cast<SQLWCHAR*>(w(text)), SQL_NTS);
    if (!SQL_SUCCEEDED(code)) return fail(code);
    SQLSMALLINT count = 0;
    SQLNumParams(stmt_, &count);
    // A count that differs is reported as a test failure but does not stop the call, so the
    // statement's own error can still show.
    EXPECT_EQ(count, static_cast<SQLSMALLINT>(parameters.size())) << statement;
    // Both vectors get their final size before the first bind and do not grow inside the loop.
    // SQLBindParameter keeps only addresses, which SQLExecute reads later, so a reallocation in
    // between would leave the bindings dangling.
    buffers_.assign(parameters.size(), {});
    lengths_.assign(parameters.size(), 0);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      const auto number = static_cast<SQLUSMALLINT>(i + 1);
      SQLSMALLINT describedType = 0;
      SQLULEN describedSize = 0;
      SQLSMALLINT decimals = 0;
      SQLSMALLINT nullable = 0;
      // A driver may be unable to describe a parameter; that is no failure here, and a short text
      // then goes as SQL_CHAR.
      const bool described = SQL_SUCCEEDED(
          SQLDescribeParam(stmt_, number, &describedType, &describedSize, &decimals, &nullable));
      auto& buffer = buffers_[i];
      // A null needs no buffer: the indicator SQL_NULL_DATA alone says it, and the type given with
      // it is plain wide text.
      if (std::holds_alternative<std::nullptr_t>(parameters[i])) {
        lengths_[i] = SQL_NULL_DATA;
        code = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WCHAR, 1, 0,
                                nullptr, 0, &lengths_[i]);
      } else if (const auto* value = std::get_if<std::string>(&parameters[i])) {
        const std::u16string units = wide(*value);
        // Copies the units as bytes, with the terminator: "A001" takes (4 + 1) * 2 = 10 bytes.
        buffer.assign(reinterpret_cast<const char*>(units.c_str()), (units.size() + 1) * 2);
        // An empty text is declared with size 1, while its length below stays 0, so the value
        // itself remains empty.
        const SQLULEN size = units.empty() ? 1 : units.size();
        SQLSMALLINT type = size >= 254    ? SQL_LONGVARCHAR
                           : size >= 4000 ? SQL_WLONGVARCHAR
                           : described    ? describedType
                                          : SQL_CHAR;
        // A date escape is known by its prefix and its exact size: 4 characters of opening, 10 of
        // date and 2 of closing make 16. For the timestamp on the next line it is 5 + 19 + 2 = 26.
        // These two tests come last so that they override the type chosen above; a text with the
        // prefix but another length stays a text.
        if (size == 16 && value->rfind("{d '", 0) == 0) type = SQL_TYPE_DATE;
        if (size == 26 && value->rfind("{ts '", 0) == 0) type = SQL_TYPE_TIMESTAMP;
        // The length is in bytes and leaves the terminator out, unlike size, which counts units.
        // For "A001" they are 8 and 4.
        lengths_[i] = static_cast<SQLLEN>(units.size() * 2);
        code = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_WCHAR, type, size, 0,
                                buffer.data(), lengths_[i], &lengths_[i]);
      } else if (const auto* d = std::get_if<double>(&parameters[i])) {
        // The value is copied into the buffer because the driver reads it at SQLExecute. A
        // fixed-size type needs no length, and the null indicator pointer means the value is not
        // NULL.
        buffer.assign(reinterpret_cast<const char*>(d), sizeof *d);
        code = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 8, 0,
                                buffer.data(), 0, nullptr);
      } else if (const auto* b = std::get_if<bool>(&parameters[i])) {
        buffer.assign(1, *b ? 1 : 0);
        code = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0,
                                buffer.data(), 0, nullptr);
      } else {
        // Integers with the FoxPro driver named go as doubles; others as 64-bit integers.
        const auto i64 = std::get<std::int64_t>(parameters[i]);
        // The range decides, with both bounds left out: 3 goes as the double 3.0, while 2147483647
        // itself already goes as a 64-bit integer. Any integer inside the range is exact as a
        // double.
        if (i64 > -2147483648LL && i64 < 2147483647LL) {
          const double asDouble = static_cast<double>(i64);
          buffer.assign(reinterpret_cast<const char*>(&asDouble), sizeof asDouble);
          code = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 4, 0,
                                  buffer.data(), 0, nullptr);
        } else {
          buffer.assign(reinterpret_cast<const char*>(&i64), sizeof i64);
          code = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 8, 0,
                                  buffer.data(), 0, nullptr);
        }
      }
      if (!SQL_SUCCEEDED(code)) return fail(code);
    }
    // The bound buffers are read here. SQL_NO_DATA is handed back as it is and not treated as a
    // failure: it is how an UPDATE or DELETE that touches no row ends. Other codes pass through
    // fail(), which saves the message.
    code = SQLExecute(stmt_);
    if (code != SQL_SUCCESS && code != SQL_SUCCESS_WITH_INFO && code != SQL_NO_DATA)
      return fail(code);
    return code;
  }

  SQLLEN RowCount() {
    // Starts at a value that is neither a count nor the -1 a driver gives for an unknown count, so
    // a call that sets nothing shows up in the comparison.
    SQLLEN count = -2;
    SQLRowCount(stmt_, &count);
    return count;
  }

  // Every row as texts: numbers and dates through SQL_C_WCHAR, long columns in 1024-byte pieces.
  std::vector<std::vector<std::string>> Rows() {
    std::vector<std::vector<std::string>> rows;
    SQLSMALLINT columns = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLNumResultCols(stmt_, &columns)));
    // Any code other than SQL_SUCCESS ends the rows, so a fetch that fails shows as missing rows
    // in the caller's comparison.
    while (SQLFetch(stmt_) == SQL_SUCCESS) {
      std::vector<std::string> row;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        std::u16string value;
        bool isNull = false;
        for (;;) {
          // 512 units are 1024 bytes, of which one unit is the terminator, so a full piece carries
          // 511 characters. A 300-character memo comes in one piece; one of 3000 takes six calls,
          // five full ones and a last one of 445.
          char16_t piece[512];
          SQLLEN length = 0;
          const SQLRETURN code = SQLGetData(stmt_, c, SQL_C_WCHAR, piece, sizeof piece, &length);
          // SQL_NO_DATA means that the column was already read to its end.
          if (code == SQL_NO_DATA) break;
          EXPECT_TRUE(SQL_SUCCEEDED(code)) << diagnosticOf(SQL_HANDLE_STMT, stmt_).message;
          if (!SQL_SUCCEEDED(code)) break;
          // The null is tested before the piece is appended, because the buffer is not filled for
          // a NULL.
          if (length == SQL_NULL_DATA) {
            isNull = true;
            break;
          }
          value += piece;
          // Plain success marks the last piece. SQL_SUCCESS_WITH_INFO means the value was cut to
          // the buffer, so the loop asks for the same column again and gets what follows.
          if (code == SQL_SUCCESS) break;
        }
        // A NULL becomes the text "NULL", which tests compare as such; a stored text with those
        // four letters would look the same.
        row.push_back(isNull ? "NULL" : narrow(value));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Turns failures and unexpected shapes into texts too, so that one EXPECT_EQ shows what went
  // wrong in place of the value.
  std::string Scalar(const std::string& statement, const std::vector<Parameter>& parameters = {}) {
    if (!SQL_SUCCEEDED(Execute(statement, parameters))) return "error: " + last_.message;
    auto rows = Rows();
    return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "not one value";
  }

  const Diagnostic& last() const { return last_; }
  SQLHDBC dbc() const { return dbc_; }
  SQLHSTMT stmt() const { return stmt_; }

 private:
  // Saves the diagnostic while the statement still exists; the next Execute frees it.
  SQLRETURN fail(SQLRETURN code) {
    last_ = diagnosticOf(SQL_HANDLE_STMT, stmt_);
    return code;
  }
  void Release() {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = SQL_NULL_HSTMT;
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  bool connected_ = false;
  // These two hold the memory that the bound parameters point to. They must stay untouched from
  // SQLBindParameter until SQLExecute returns.
  std::vector<std::string> buffers_;
  std::vector<SQLLEN> lengths_;
  // The last failure. A later success does not clear it, and a warning is not kept here, so tests
  // that expect one read it from stmt().
  Diagnostic last_;
};

// Gives each test a folder of its own with two empty tables and an open connection through the
// driver manager.
class DriverManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateTable(folder_.path() / "arts.dbf", testing::ArtsSpec()).has_value());
    TableSpec multialm;
    multialm.fields = {{"NUMART", 'C', 20, 0, 0, 1, 1},
                       {"ALMACEN", 'C', 4, 0, 0, 1, 1},
                       {"EXISTENCIA", 'N', 12, 2, 0, 1, 1}};
    // The file name is in capitals while most statements write multialm in small letters, so the
    // tests also need table names to be found whatever their case.
    ASSERT_TRUE(CreateTable(folder_.path() / "MULTIALM.DBF", multialm).has_value());
    ASSERT_TRUE(SQL_SUCCEEDED(odbc_.Connect(connectionText(folder_.path()))))
        << odbc_.last().message;
  }

  qivo::testing::TempFolder folder_;
  // Declared after the folder, so it is destroyed first and disconnects while the folder is still
  // there.
  Odbc odbc_;
};

// Follows one article through insert, update, sums and delete. Each step depends on the rows left
// by the one before, so their order matters.
TEST_F(DriverManager, TheAgentsStatementsWithItsParameterKinds) {
  EXPECT_EQ(odbc_.Execute("SET REPROCESS TO 30"), SQL_SUCCESS);
  // An event's write when the row is missing: existence check, then the insert of keys and fields.
  const std::string key = "           A001";  // right-aligned to 15 characters by the agent
  EXPECT_EQ(odbc_.Scalar("SELECT COUNT(1) FROM arts WHERE NUMART == ?", {key}), "0");
  // One statement with texts, doubles, an integer, a date, a timestamp, a boolean and a memo of
  // 300 characters, which is long enough to take the long text type in Execute. The ½ checks the
  // way through the code page, and the quote mark that it needs no escaping in a parameter.
  ASSERT_EQ(odbc_.Execute("INSERT INTO `arts` (`numart`,`almacen`,`descrip`,`existencia`,`piezas`,"
                          "`precio`,`alta`,`cambio`,`activo`,`notas`) VALUES (?,?,?,?,?,?,?,?,?,?)",
                          {key, std::string("01"), std::string("Tornillo ½\""), 12.5,
                           std::int64_t{3}, 19.99, std::string("{d '2019-08-31'}"),
                           std::string("{ts '2019-08-31 10:11:12'}"), true, std::string(300, 'm')}),
            SQL_SUCCESS)
      << odbc_.last().message;
  EXPECT_EQ(odbc_.RowCount(), 1);
  EXPECT_EQ(odbc_.Scalar("SELECT COUNT(1) FROM arts WHERE NUMART == ?", {key}), "1");
  // The same event again: the row is found through the dbf expression and updated.
  ASSERT_EQ(odbc_.Execute("UPDATE `arts` SET `existencia`=?,`activo`=?,`alta`=? WHERE NUMART == ?",
                          {7.25, false, std::string("{d '1899-12-30'}"), key}),
            SQL_SUCCESS)
      << odbc_.last().message;
  EXPECT_EQ(odbc_.RowCount(), 1);
  ASSERT_EQ(odbc_.Execute("SELECT numart, descrip, existencia, piezas, precio, alta, cambio, "
                          "activo, notas FROM arts"),
            SQL_SUCCESS);
  auto rows = odbc_.Rows();
  ASSERT_EQ(rows.size(), 1u);
  // Character columns come back at full width: the 15 characters of the key and 5 blanks make 20,
  // the 11 of the description and 19 blanks make 30. The memo is not padded. Stock, date and
  // boolean show the update; the other columns kept what the insert gave them.
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{
                key + std::string(5, ' '), "Tornillo ½\"" + std::string(19, ' '), "7.25", "3",
                "19.9900", "1899-12-30", "2019-08-31 10:11:12", "0", std::string(300, 'm')}));
  // The global stock: a sum over multialm (line feed and tabs in the text), then arts updated.
  for (const char* almacen : {"01", "02"}) {
    ASSERT_EQ(
        odbc_.Execute("INSERT INTO `MULTIALM` (`numart`,`almacen`,`existencia`) VALUES (?,?,?)",
                      {key + std::string(5, ' '), std::string(almacen), 4.5}),
        SQL_SUCCESS)
        << odbc_.last().message;
  }
  // These 20 characters fill the column's width but have 16 leading blanks where the stored key
  // has 11, so no row matches, and a sum over no rows is NULL, not 0.
  EXPECT_EQ(odbc_.Scalar("SELECT SUM(existencia)\n\t\tFROM multialm WHERE numart == ?",
                         {std::string(16, ' ') + "A001"}),
            "NULL");
  // The key without its trailing blanks still matches the two padded rows, and 4.5 + 4.5 is given
  // as 9, without the column's two decimals.
  EXPECT_EQ(odbc_.Scalar("SELECT SUM(existencia)\n\t\tFROM multialm WHERE numart == ?", {key}),
            "9");
  EXPECT_EQ(odbc_.Execute("UPDATE arts SET existencia=? WHERE numart == ?", {9.0, key}),
            SQL_SUCCESS);
  // A delete, and an update that finds nothing (SQL_NO_DATA, which the agent takes as success).
  EXPECT_EQ(odbc_.Execute("DELETE FROM arts WHERE NUMART == ?", {key}), SQL_SUCCESS);
  EXPECT_EQ(odbc_.RowCount(), 1);
  EXPECT_EQ(odbc_.Execute("UPDATE `arts` SET `existencia`=? WHERE NUMART == ?", {1.0, key}),
            SQL_NO_DATA);
  // After SQL_NO_DATA the count is a real 0, not the -1 of an unknown count.
  EXPECT_EQ(odbc_.RowCount(), 0);
  EXPECT_EQ(odbc_.Scalar("SELECT COUNT(1) FROM arts"), "0");  // the deleted record is hidden
}

// Checks what == does with blanks: trailing ones do not count on either side, leading ones do, and
// a shorter text is not taken as a prefix.
TEST_F(DriverManager, PaddingAndConcatenationThroughParameters) {
  for (const char* almacen : {"01", "02"}) {
    ASSERT_EQ(odbc_.Execute("INSERT INTO MULTIALM (numart, almacen, existencia) VALUES (?, ?, ?)",
                            {std::string("A001"), std::string(almacen), std::int64_t{1}}),
              SQL_SUCCESS);
  }
  const std::string full = "A001" + std::string(16, ' ');
  // With NUMART 20 wide, "A001" matches bare, padded to 20 and even padded to 23. "A00" would
  // match if the comparison stopped at the shorter text.
  const std::pair<std::string, std::string> cases[] = {
      {"A001", "2"}, {full, "2"}, {full + "   ", "2"}, {"A00", "0"}, {"A001x", "0"}, {" A001", "0"},
  };
  for (const auto& [value, count] : cases) {
    EXPECT_EQ(odbc_.Scalar("SELECT COUNT(1) FROM multialm WHERE NUMART == ?", {value}), count)
        << "'" << value << "'";
  }
  // The expression is 20 + 4 = 24 characters wide. The value has 22, and only the two blanks at
  // the end are missing. In "A00102" below, the 16 blanks between the two fields are missing, and
  // those count.
  EXPECT_EQ(odbc_.Scalar("SELECT COUNT(1) FROM multialm WHERE NUMART+ALMACEN == ?", {full + "02"}),
            "1");
  EXPECT_EQ(odbc_.Scalar("SELECT COUNT(1) FROM multialm WHERE NUMART+ALMACEN == ?",
                         {std::string("A00102")}),
            "0");
}

TEST_F(DriverManager, RefusalsCarryStatesAndMessages) {
  // The row goes in before the index file is put beside the table, because a write after that is
  // refused.
  ASSERT_EQ(odbc_.Execute("INSERT INTO arts (numart) VALUES ('A')"), SQL_SUCCESS);
  ASSERT_TRUE(testing::WriteUnnamedArtsIndex(folder_.path() / "ARTS.CDX"));
  EXPECT_EQ(
      odbc_.Execute("UPDATE `arts` SET `existencia`=? WHERE NUMART == ?", {1.0, std::string("A")}),
      SQL_ERROR);
  EXPECT_EQ(odbc_.last().state, "HY000");
  EXPECT_EQ(odbc_.last().message,
            "[Qivo][DBF Driver]Table arts.dbf has an index file (ARTS.CDX) but its header does "
            "not name it");
  // Reading still works, through the index.
  EXPECT_EQ(odbc_.Scalar("SELECT COUNT(1) FROM arts WHERE NUMART == ?", {std::string("A")}), "1");

  // The states tell a caller the kind of refusal: HYC00 for SQL that is not supported, an unknown
  // verb included, 42S02 and 42S22 for a missing table and column, 22018 for a text compared with
  // a number, and 42000 for a statement that breaks off.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT numart FROM arts UNION SELECT numart FROM arts", "HYC00"},
      {"SELECT * FROM nothere", "42S02"},
      {"SELECT nothere FROM arts", "42S22"},
      {"SELECT * FROM arts WHERE numart == 1", "22018"},
      {"SELEC * FROM arts", "HYC00"},
      {"SELECT * FROM arts WHERE", "42000"},
  };
  for (const auto& [statement, state] : cases) {
    EXPECT_EQ(odbc_.Execute(statement), SQL_ERROR) << statement;
    EXPECT_EQ(odbc_.last().state, state) << statement << ": " << odbc_.last().message;
  }
  // Manual-commit mode is accepted and reported; with nothing written, ROLLBACK has nothing to
  // undo (pyodbc and DBI roll back when they close).
  EXPECT_EQ(SQLSetConnectAttrW(odbc_.dbc(), SQL_ATTR_AUTOCOMMIT,
                               reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER),
            SQL_SUCCESS);
  // Starts at the opposite value, so the check below fails if the driver leaves it unset.
  SQLUINTEGER autocommit = SQL_AUTOCOMMIT_ON;
  EXPECT_EQ(SQLGetConnectAttrW(odbc_.dbc(), SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(autocommit, SQL_AUTOCOMMIT_OFF);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, odbc_.dbc(), SQL_ROLLBACK), SQL_SUCCESS);
}

TEST_F(DriverManager, ConnectionKeywordsThatCannotBeHonoured) {
  const std::string base = connectionText(folder_.path());
  // An empty state stands for a connection that must succeed. The second case does so because base
  // already says Exclusive=No and the first mention counts; the same Exclusive=Yes without an
  // earlier No is refused in the fourth.
  const std::pair<std::string, std::string> cases[] = {
      {connectionText(folder_.path() / "missing"), "08001"},
      {base + " Exclusive=Yes;", ""},  // later keywords do not override earlier ones
      {"Driver={Microsoft Visual FoxPro Driver}; SourceType=DBC; SourceDB=" +
           folder_.path().string() + ";",
       "HYC00"},
      {"Driver={Microsoft Visual FoxPro Driver}; SourceType=DBF; SourceDB=" +
           folder_.path().string() + "; Exclusive=Yes;",
       "HYC00"},
      {"Driver={Microsoft Visual FoxPro Driver}; SourceDB=" + folder_.path().string() +
           "; Collate=General;",
       "HYC00"},
  };
  for (const auto& [text, state] : cases) {
    // A new object for each case, so a message left by an earlier failure cannot pass for this
    // one's.
    Odbc other;
    const SQLRETURN code = other.Connect(text);
    if (state.empty()) {
      EXPECT_TRUE(SQL_SUCCEEDED(code)) << text << ": " << other.last().message;
    } else {
      EXPECT_EQ(code, SQL_ERROR) << text;
      EXPECT_EQ(other.last().state, state) << text << ": " << other.last().message;
    }
  }
  // A folder with blanks in its name comes in unquoted, as the agent writes it.
  const auto spaced = folder_.path() / "Datos Empresa 1";
  std::filesystem::create_directory(spaced);
  ASSERT_TRUE(CreateTable(spaced / "arts.dbf", testing::ArtsSpec()).has_value());
  Odbc other;
  ASSERT_TRUE(SQL_SUCCEEDED(other.Connect(connectionText(spaced)))) << other.last().message;
  // The count shows that the blanks in the path reached the right folder, as the connection alone
  // would not open the table.
  EXPECT_EQ(other.Scalar("SELECT COUNT(*) FROM arts"), "0");
}

TEST_F(DriverManager, LongValuesInPiecesAndBoundColumns) {
  std::string memo;
  // Cycling through the alphabet makes a lost, repeated or shifted piece show in the comparison,
  // which a run of one letter would hide.
  for (int i = 0; i < 3000; ++i) memo += static_cast<char>('a' + i % 26);
  ASSERT_EQ(
      odbc_.Execute("INSERT INTO arts (numart, notas) VALUES (?, ?)", {std::string("M"), memo}),
      SQL_SUCCESS);
  ASSERT_EQ(odbc_.Execute("SELECT notas, numart, existencia FROM arts"), SQL_SUCCESS);
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  SQLWCHAR name[150];
  SQLSMALLINT nameLength = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLDescribeColW(odbc_.stmt(), 1, name, 150, &nameLength, &type, &size, nullptr, nullptr)));
  EXPECT_EQ(type, SQL_WLONGVARCHAR);
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLDescribeColW(odbc_.stmt(), 2, name, 150, &nameLength, &type, &size, nullptr, nullptr)));
  EXPECT_EQ(type, SQL_WCHAR);
  EXPECT_EQ(size, 20u);
  // The wide function gives the name's length in characters, so it serves directly as the length
  // of the string.
  EXPECT_EQ(narrow(std::u16string(reinterpret_cast<const char16_t*>(name), nameLength)), "numart");
  // As the agent reads a long text as SQL_C_CHAR: 1023 bytes, then the 1977 left.
  ASSERT_EQ(SQLFetch(odbc_.stmt()), SQL_SUCCESS);
  std::string got;
  char piece[1024];
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(odbc_.stmt(), 1, SQL_C_CHAR, piece, sizeof piece, &length),
            SQL_SUCCESS_WITH_INFO);
  // The length is what was left before this call, the whole 3000, although only 1023 bytes and a
  // terminator fit in the buffer.
  EXPECT_EQ(length, 3000);
  got.append(piece, 1023);
  // Room for the 1977 bytes left and their terminator, with one byte to spare: 3000 + 2 - 1023 =
  // 1979.
  std::vector<char> rest(3000 + 2 - 1023);
  ASSERT_EQ(SQLGetData(odbc_.stmt(), 1, SQL_C_CHAR, rest.data(), static_cast<SQLLEN>(rest.size()),
                       &length),
            SQL_SUCCESS);
  EXPECT_EQ(length, 1977);
  got.append(rest.data(), static_cast<std::size_t>(length));
  EXPECT_EQ(got, memo);
  EXPECT_EQ(SQLGetData(odbc_.stmt(), 1, SQL_C_CHAR, piece, sizeof piece, &length), SQL_NO_DATA);
  // Starts at -1 so that the 0 must come from the driver. The insert gave this column no value,
  // and it reads as 0, not as NULL.
  double existencia = -1;
  ASSERT_EQ(SQLGetData(odbc_.stmt(), 3, SQL_C_DOUBLE, &existencia, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(existencia, 0.0);

  // COUNT bound to a 32-bit integer, as the agent binds SQL_INTEGER columns.
  ASSERT_EQ(odbc_.Execute("SELECT COUNT(1) FROM arts WHERE numart == ?", {std::string("M")}),
            SQL_SUCCESS);
  SQLINTEGER count = -1;
  SQLLEN indicator = 0;
  // The column is bound before the fetch, which is what writes into count; no SQLGetData follows.
  ASSERT_EQ(SQLBindCol(odbc_.stmt(), 1, SQL_C_LONG, &count, 4, &indicator), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(odbc_.stmt()), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(SQLFetch(odbc_.stmt()), SQL_NO_DATA);
}

// The order of calls is fixed: SQLExecute asks for data, SQLParamData names the parameter wanted,
// SQLPutData sends its pieces, and the next SQLParamData either names the following parameter or,
// after the last, runs the statement. The statement is allocated by hand because Odbc::Execute
// binds finished values.
TEST_F(DriverManager, ValuesSentAtExecutionInPieces) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, odbc_.dbc(), &stmt), SQL_SUCCESS);
  const std::u16string text = wide("INSERT INTO arts (numart, descrip, notas) VALUES ('P', ?, ?)");
  ASSERT_EQ(SQLPrepareW(stmt, const_cast<SQLWCHAR*>(w(text)), SQL_NTS), SQL_SUCCESS);
  // The two ways ODBC has of announcing a value sent later: the bare constant, and the form that
  // carries an expected length, here 0. The array must live until the last execution, since the
  // driver reads it each time.
  SQLLEN atExecution[2] = {SQL_DATA_AT_EXEC, SQL_LEN_DATA_AT_EXEC(0)};
  // Only the addresses matter: SQLParamData hands back the one bound to the parameter it wants,
  // and the numbers are not sent as data.
  int tokens[2] = {1, 2};
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 30, 0, &tokens[0], 0,
                             &atExecution[0]),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0,
                             &tokens[1], 0, &atExecution[1]),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, &tokens[0]);
  char first[] = "en dos ";
  char second[] = "partes";
  ASSERT_EQ(SQLPutData(stmt, first, SQL_NTS), SQL_SUCCESS);
  // The second piece gives its length in bytes where the first relied on its terminator; both must
  // join without a gap into "en dos partes".
  ASSERT_EQ(SQLPutData(stmt, second, 6), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, &tokens[1]);
  char memo[] = "nota enviada aparte";
  ASSERT_EQ(SQLPutData(stmt, memo, SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS);
  EXPECT_EQ(
      odbc_.Scalar("SELECT notas FROM arts WHERE descrip == ?", {std::string("en dos partes")}),
      "nota enviada aparte");

  // Again, with a NULL sent for the memo, which takes none: refused whole.
  ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
  ASSERT_EQ(SQLPutData(stmt, second, 6), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
  ASSERT_EQ(SQLPutData(stmt, nullptr, SQL_NULL_DATA), SQL_SUCCESS);
  EXPECT_EQ(SQLParamData(stmt, &token), SQL_ERROR);
  // Read before the handle is freed, as the record goes with it.
  EXPECT_EQ(diagnosticOf(SQL_HANDLE_STMT, stmt).state, "23000");
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  // Still the one row of the first execution: the refused insert left nothing behind.
  EXPECT_EQ(odbc_.Scalar("SELECT COUNT(1) FROM arts"), "1");
}

// A number sent at execution comes whole through SQLPutData, whatever length is given with it;
// the bound buffer is only the application's token, here null, and is never read.
TEST_F(DriverManager, AFixedSizeValueSentAtExecutionIsReadFromWhatWasSent) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, odbc_.dbc(), &stmt), SQL_SUCCESS);
  const std::u16string text = wide("INSERT INTO arts (numart, existencia) VALUES ('N', ?)");
  ASSERT_EQ(SQLPrepareW(stmt, const_cast<SQLWCHAR*>(w(text)), SQL_NTS), SQL_SUCCESS);
  SQLLEN atExecution = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, nullptr, 0,
                             &atExecution),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
  // Starts as a non-null address, so the null expected below proves that the call wrote the bound
  // pointer back.
  SQLPOINTER token = &atExecution;
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, nullptr);
  SQLINTEGER stock = 42;
  // The length given is 0, yet the four bytes of the integer must be taken, because the C type
  // SQL_C_SLONG fixes the size.
  ASSERT_EQ(SQLPutData(stmt, &stock, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(odbc_.Scalar("SELECT existencia FROM arts WHERE numart == ?", {std::string("N")}),
            "42.00");
}

TEST_F(DriverManager, ACharacterOutsideTheCodePageIsStoredAsAQuestionMarkWithAWarning) {
  struct Case {
    const char* statement;
    std::string value;
    const char* stored;
  };
  // The order matters: the first case inserts the row that the other two update.
  const Case cases[] = {
      {"INSERT INTO arts (numart, descrip) VALUES ('A', ?)", "Caja 中 grande", "Caja ? grande"},
      {"UPDATE arts SET notas = ? WHERE numart == 'A'", "Nota ✓ revisada", "Nota ? revisada"},
      {"UPDATE arts SET descrip = ? WHERE numart == 'A'", "Año ½", "Año ½"},  // all in 1252
  };
  for (const auto& c : cases) {
    // A stored text that differs from the one sent means a character was replaced, and then the
    // same successful write must come with a warning.
    const bool replaced = std::string(c.stored) != c.value;
    ASSERT_EQ(odbc_.Execute(c.statement, {c.value}), replaced ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS)
        << c.statement << ": " << odbc_.last().message;
    if (replaced) {
      // Taken from the statement itself, as Execute keeps only failures, and before Scalar below
      // replaces that statement.
      const Diagnostic warning = diagnosticOf(SQL_HANDLE_STMT, odbc_.stmt());
      EXPECT_EQ(warning.state, "01S07") << warning.message;
      EXPECT_NE(warning.message.find("code page 1252"), std::string::npos) << warning.message;
    }
    EXPECT_EQ(odbc_.RowCount(), 1);
    const bool memo = std::string(c.statement).find("notas") != std::string::npos;
    std::string read = odbc_.Scalar(memo ? "SELECT notas FROM arts" : "SELECT descrip FROM arts");
    // Removes the padding of the character column. The memo has none, so it stays the same.
    read.erase(read.find_last_not_of(' ') + 1);
    EXPECT_EQ(read, c.stored) << c.statement;
  }
}

// A writer that died after its journal was whole but before it wrote the table: the driver's next
// statement on the table completes the change first and says so in a warning naming the table.
TEST_F(DriverManager, AChangeCutShortIsCompletedAtTheNextStatementWithAWarning) {
  ASSERT_EQ(odbc_.Execute("INSERT INTO arts (numart, notas) VALUES ('A', 'a long first note')"),
            SQL_SUCCESS);
  {
    // This process's own table layer (the driver is a copy of its own), dying at its first write
    // past the journal: a memo rewritten in place goes through the journal.
    SetFileObserver([](const FileEvent& event) -> Status {
      // Writes to the .qjl file pass, as do the creations and syncs below; the first event of
      // another kind fails. The change therefore stops with its journal complete and the table not
      // yet rewritten.
      if (event.kind == FileEvent::Kind::kWrite && event.path.extension() == ".qjl") return {};
      if (event.kind == FileEvent::Kind::kCreate || event.kind == FileEvent::Kind::kSync ||
          event.kind == FileEvent::Kind::kSyncFolder) {
        return {};
      }
      return Error(ErrorKind::kIo, "killed");
    });
    sql::Session session;
    session.folder = folder_.path();
    testing::ExecFailing(session, "UPDATE arts SET notas = 'short' WHERE numart == 'A'");
    // The observer is taken away so that it cannot fail later work of this process's table layer.
    SetFileObserver(nullptr);
  }
  // Confirms the starting point: without a pending journal the warning below would have nothing to
  // report.
  ASSERT_TRUE(JournalPending(JournalPathFor(folder_.path() / "arts.dbf")));
  // A statement that only reads also completes the change first, and still succeeds, with the
  // warning attached.
  ASSERT_EQ(odbc_.Execute("SELECT notas FROM arts"), SQL_SUCCESS_WITH_INFO);
  const Diagnostic warning = diagnosticOf(SQL_HANDLE_STMT, odbc_.stmt());
  EXPECT_EQ(warning.state, "01000") << warning.message;
  EXPECT_NE(warning.message.find("arts.dbf"), std::string::npos) << warning.message;
  EXPECT_EQ(odbc_.Scalar("SELECT notas FROM arts"), "short");
  // The journal is no longer pending, so the change is not applied or announced a second time.
  EXPECT_FALSE(JournalPending(JournalPathFor(folder_.path() / "arts.dbf")));
}

TEST_F(DriverManager, CatalogPatternsMatchInLinearTime) {
  // Sixty equal letters give a wildcard matcher the greatest number of ways to go wrong: thirteen
  // of them can be chosen from sixty in about 5 * 10^12 ways.
  const std::string longName(60, 'a');
  for (const std::string& name : {longName, std::string("cfdi_1908"), std::string("cfdix1908")}) {
    ASSERT_TRUE(CreateTable(folder_.path() / (name + ".dbf"), testing::ArtsSpec()).has_value());
  }
  // Thirteen wildcards before a letter the name lacks: a matcher that tries every way of
  // spreading the name over the wildcards needs more than 10^12 steps to say no.
  std::string hopeless;
  for (int i = 0; i < 13; ++i) hopeless += "%a";
  hopeless += "%b";
  std::string fitting;
  // Fourteen times "%a" does fit the sixty letters, so a matcher that simply gives up on many
  // wildcards fails here.
  for (int i = 0; i < 14; ++i) fitting += "%a";

  // Collects one column of a catalog result as texts. The callers ask for column 3 of SQLTables,
  // the table name, and column 4 of SQLColumns, the column name.
  const auto fetched = [](SQLHSTMT stmt, SQLUSMALLINT column) {
    std::vector<std::string> values;
    while (SQLFetch(stmt) == SQL_SUCCESS) {
      SQLWCHAR value[256] = {};
      SQLLEN length = 0;
      EXPECT_TRUE(
          SQL_SUCCEEDED(SQLGetData(stmt, column, SQL_C_WCHAR, value, sizeof value, &length)));
      values.push_back(narrow(reinterpret_cast<const char16_t*>(value)));
    }
    return values;
  };
  using Names = std::vector<std::string>;
  // The expected names are in byte order, capitals first. The patterns ignore case, and _ stands
  // for exactly one character: "cfdi_1908" also finds cfdix1908, the escaped underscore finds only
  // itself, and "arts_" finds nothing because arts has no fifth character.
  const std::pair<std::string, Names> tables[] = {
      {"%", {"MULTIALM", longName, "arts", "cfdi_1908", "cfdix1908"}},
      {"ARTS", {"arts"}},
      {"a_ts", {"arts"}},
      {"a%s", {"arts"}},
      {"%alm", {"MULTIALM"}},
      {"cfdi_1908", {"cfdi_1908", "cfdix1908"}},
      {"cfdi\\_1908", {"cfdi_1908"}},
      {"%%1908%", {"cfdi_1908", "cfdix1908"}},
      {"arts_", {}},
      {hopeless, {}},
      {fitting, {longName}},
  };
  for (const auto& [pattern, names] : tables) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, odbc_.dbc(), &stmt), SQL_SUCCESS);
    const std::u16string text = wide(pattern);
    const std::u16string type = wide("TABLE");
    ASSERT_EQ(SQLTablesW(stmt, nullptr, 0, nullptr, 0, const_cast<SQLWCHAR*>(w(text)), SQL_NTS,
                         const_cast<SQLWCHAR*>(w(type)), SQL_NTS),
              SQL_SUCCESS)
        << pattern;
    EXPECT_EQ(fetched(stmt, 3), names) << pattern;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  // Columns: the same matcher for the table and for the column names.
  const std::pair<std::pair<std::string, std::string>, Names> columns[] = {
      {{fitting, "n%"}, {"numart", "notas"}},
      {{hopeless, "%"}, {}},
      {{"arts", "%a%a%a%a%a%a%b"}, {}},
  };
  for (const auto& [patterns, names] : columns) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, odbc_.dbc(), &stmt), SQL_SUCCESS);
    const std::u16string table = wide(patterns.first);
    const std::u16string column = wide(patterns.second);
    ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, const_cast<SQLWCHAR*>(w(table)), SQL_NTS,
                          const_cast<SQLWCHAR*>(w(column)), SQL_NTS),
              SQL_SUCCESS)
        << patterns.first;
    EXPECT_EQ(fetched(stmt, 4), names) << patterns.first << " " << patterns.second;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
}

TEST_F(DriverManager, DroppingAStatementInsideTheDriverNeverReachesTheDriverManager) {
  // The driver as the driver manager loaded it into this process, which links the driver
  // manager too: both define SQLFreeHandle.
  void* library = ::dlopen(QIVO_DBF_DRIVER, RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle only if the library is already in the process, which the connection
  // made in SetUp ensures. It still adds a reference, released by dlclose below.
  ASSERT_NE(library, nullptr);
  using AllocHandle = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
  using FreeStmt = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT);
  // Looking the names up through the library's handle gives the driver's own functions; calling
  // them by name from this process would reach the driver manager's.
  const auto driverAlloc = reinterpret_cast<AllocHandle>(::dlsym(library, "SQLAllocHandle"));
  const auto driverFreeStmt = reinterpret_cast<FreeStmt>(::dlsym(library, "SQLFreeStmt"));
  ASSERT_NE(driverAlloc, nullptr);
  ASSERT_NE(driverFreeStmt, nullptr);
  // The driver's own connection behind the driver manager's.
  SQLHDBC driverDbc = SQL_NULL_HDBC;
  // The driver manager answers with the handle the driver made for this connection. The driver's
  // functions need that one, since they do not know the driver manager's handle.
  ASSERT_EQ(SQLGetInfo(odbc_.dbc(), SQL_DRIVER_HDBC, &driverDbc, sizeof driverDbc, nullptr),
            SQL_SUCCESS);
  ASSERT_NE(driverDbc, nullptr);
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // Allocated directly in the driver, so the driver manager has no record of this statement.
  ASSERT_EQ(driverAlloc(SQL_HANDLE_STMT, driverDbc, &stmt), SQL_SUCCESS);
  // Handed to the driver manager's SQLFreeHandle, this handle would be unknown there
  // (SQL_INVALID_HANDLE) and the statement would stay allocated.
  EXPECT_EQ(driverFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  ::dlclose(library);
  // The connection must still work after the statement was dropped behind the driver manager's
  // back.
  EXPECT_EQ(odbc_.Scalar("SELECT COUNT(*) FROM arts"), "0");
}

}  // namespace
}  // namespace qivo::dbf
