// A tiny ODBC driver for the tests, loaded by the real driver manager. It stands in for a
// driver this machine does not have (the Visual FoxPro driver) and for odd driver answers that
// real drivers give only when something breaks. It records the calls that matter to a log file,
// one line each:
//   connect <connection text> | disconnect | prepare <text> | execute | autocommit <0|1>
//   endtran <0 commit|1 rollback>
//   bind <n> io=<i> ctype=<c> sqltype=<s> size=<z> decimal=<d> buflen=<b> ind=<none|NULL|v>
//        data=<hex>
//   bindcol <n> ctype=<c> buflen=<b> | fetch | getdata <n> ctype=<c> buflen=<b>
// The log is <SourceDB>/calls.log, SourceDB taken from the connection text; connecting fails
// when that folder does not exist, as it does with the FoxPro driver.
//
// A statement text steers the answers with comments:
//   /*describe T:S:D,...*/  SQLDescribeParam answers type T, size S, digits D per parameter
//                            (without it SQLDescribeParam fails, as the FoxPro driver's does)
//   /*fail S1,S2*/           SQLExecute fails with one diagnostic record per SQLSTATE
//   /*nodata*/               SQLExecute answers SQL_NO_DATA
//   /*rows N*/               SQLRowCount answers N (1 by default)
//   /*result NAME*/          the execution gives a canned result (see cannedResult)
// Every "?" of the text is a parameter marker.

#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Acts as an ODBC driver whose answers are written in the statement text. Env, Dbc and Stmt are
// heap objects that the driver manager holds as opaque handles, with a common base for diagnostic
// records. SQLDriverConnect sets the log path, and statements reach it through their Dbc.
// SQLPrepare stores the text, SQLExecute obeys its comments and fills columns and rows, SQLFetch
// moves to the next row and SQLGetData reads from that row, both copying through deliver. The
// records that a call leaves are read afterwards with SQLGetDiagRec or SQLGetDiagField.
struct Diag {
  std::string state;
  std::string message;
};

// Base of all handles. The diagnostic functions cast whatever handle they get straight to this
// type, so it has to stay the first base. It has no virtual destructor, so a handle must be
// deleted as its exact type.
struct Handle {
  SQLSMALLINT kind = 0;
  std::vector<Diag> diags;
};

struct Env : Handle {};

struct Dbc : Handle {
  std::string log;  // the calls.log of this connection; empty before connecting
};

struct Cell {
  std::string bytes;     // the value in the C type the column is read in
  SQLLEN reported = 0;   // what the driver reports as length; kExact: the bytes' length
  bool noTotal = false;  // report SQL_NO_TOTAL while the value is read in pieces
};
// A marker that no length can equal; it also differs from SQL_NULL_DATA (-1) and SQL_NO_TOTAL
// (-4), which a cell could want to report.
constexpr SQLLEN kExact = -1000;

struct CannedColumn {
  std::string name;
  SQLSMALLINT sqlType = 0;
  // 0 tells the reader that the column has no upper limit.
  SQLULEN size = 0;
};

// Holds the caller's own pointers, which SQLFetch writes through, so those buffers must live until
// the columns are unbound or the statement is freed. A null buffer marks a column that is not
// bound.
struct BoundColumn {
  SQLSMALLINT ctype = 0;
  SQLPOINTER buffer = nullptr;
  SQLLEN length = 0;
  SQLLEN* indicator = nullptr;
};

struct Stmt : Handle {
  // Not owned; the connection has to outlive its statements, since record reads the log path
  // through it.
  Dbc* dbc = nullptr;
  std::string text;
  std::vector<CannedColumn> columns;
  std::vector<std::vector<Cell>> rows;
  std::vector<BoundColumn> bound;
  // The current row is therefore nextRow - 1, and 0 means that nothing has been fetched.
  std::size_t nextRow = 0;         // rows fetched so far
  std::vector<std::size_t> taken;  // bytes of each column already given by SQLGetData
  bool executed = false;
};

// Keeps the lines of several threads in this process from mixing.
std::mutex logMu;

// Opens and closes the file for each line, so a test can read the log while connections are still
// open. Before a successful connect there is no path and the line is dropped.
void record(const Dbc* dbc, const std::string& line) {
  if (dbc == nullptr || dbc->log.empty()) return;
  const std::lock_guard lock(logMu);
  const int fd = ::open(dbc->log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  // The line break is added first so that the line goes out in one write.
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// Reads the bytes as unsigned, because a negative char would be widened and printed with eight
// digits instead of two. Zero bytes give an empty string, which shows as "data=" in the log.
std::string hex(const void* data, std::size_t n) {
  std::string out;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    out += pair;
  }
  return out;
}

// The text of a steering comment "/*<word> ...*/", or npos-like empty with found=false.
bool directive(const std::string& text, const std::string& word, std::string& argument) {
  // The word is matched as a prefix, with no check of what follows, so no steering word may be the
  // beginning of another.
  const std::string open = "/*" + word;
  const auto at = text.find(open);
  if (at == std::string::npos) return false;
  const auto end = text.find("*/", at);
  argument = text.substr(at + open.size(), end - at - open.size());
  argument.erase(0, argument.find_first_not_of(' '));
  return true;
}

std::string asText(SQLCHAR* text, SQLINTEGER length) {
  if (text == nullptr) return {};
  // SQL_NTS marks zero-terminated text; otherwise the length decides and no terminator is needed.
  if (length == SQL_NTS) return reinterpret_cast<const char*>(text);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

// Copies the value's memory as it stands, so T has to be a plain type whose bytes mean something
// on their own.
template <class T>
std::string bytesOf(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Expects columns and rows to be empty, as SQLExecute leaves them. An unknown name adds nothing,
// and the statement then looks like one without a result set.
void cannedResult(Stmt& s, const std::string& name) {
  if (name == "guid") {
    SQLGUID g{0x6f9619ff, 0x8b86, 0xd011, {0xb4, 0x2d, 0x00, 0xc0, 0x4f, 0xc9, 0x64, 0xff}};
    // 36 is the length of the GUID as text; the cell itself holds the 16 bytes of the struct.
    s.columns = {{"id", SQL_GUID, 36}};
    s.rows = {{Cell{bytesOf(g), kExact, false}}};
  } else if (name == "badlength") {
    // A 32-bit integer whose length is reported as 2 bytes.
    s.columns = {{"n", SQL_INTEGER, 10}};
    s.rows = {{Cell{bytesOf(SQLINTEGER{7}), 2, false}}};
  } else if (name == "nototal") {
    // A long text handed out in pieces without announcing its length.
    s.columns = {{"memo", SQL_LONGVARCHAR, 0}};
    s.rows = {{Cell{std::string(2500, 'm'), kExact, true}}};
  } else if (name == "fourcols") {
    // The second of four columns has no size limit; two rows.
    s.columns = {{"id", SQL_INTEGER, 10},
                 {"memo", SQL_LONGVARCHAR, 0},
                 {"n", SQL_INTEGER, 10},
                 {"code", SQL_VARCHAR, 10}};
    // Row 1 gets 1500 times 'b', 10 and "c1"; row 2 gets 1500 times 'c', 20 and "c2". The
    // differing values would show a mix-up of rows.
    for (SQLINTEGER id : {1, 2}) {
      s.rows.push_back({Cell{bytesOf(id), kExact, false},
                        Cell{std::string(1500, static_cast<char>('a' + id)), kExact, false},
                        Cell{bytesOf(SQLINTEGER{10 * id}), kExact, false},
                        Cell{"c" + std::to_string(id), kExact, false}});
    }
  } else if (name == "unknowntype") {
    s.columns = {{"x", 1234, 8}};
    s.rows = {{Cell{"12345678", kExact, false}}};
  }
}

// Every call starts with no diagnostics, as ODBC has it.
template <class H>
H* start(SQLHANDLE h) {
  // The cast is unchecked, so H must be the type that SQLAllocHandle created. The diagnostic
  // functions must not come through here, or they would erase the records they are asked for.
  auto* handle = static_cast<H*>(h);
  handle->diags.clear();
  return handle;
}

// Adds the record and returns SQL_ERROR, so that a caller can leave with one return statement.
SQLRETURN fail(Handle* h, const std::string& state, const std::string& message) {
  h->diags.push_back({state, message});
  return SQL_ERROR;
}

// Wide text ends in two zero bytes. Binary data and fixed-size types both give 0, so deliver has
// to test for binary separately.
std::size_t terminatorOf(SQLSMALLINT ctype) {
  return ctype == SQL_C_CHAR ? 1 : ctype == SQL_C_WCHAR ? 2 : 0;
}

// Copies (the rest of) a cell into a buffer the way SQLGetData and SQLFetch do.
SQLRETURN deliver(Stmt& s, Cell& cell, std::size_t column, SQLSMALLINT ctype, SQLPOINTER buffer,
                  SQLLEN length, SQLLEN* indicator) {
  const std::size_t offset = s.taken[column];
  // The smaller of the two is subtracted so that the unsigned result cannot wrap below zero.
  const std::size_t rest = cell.bytes.size() - std::min(offset, cell.bytes.size());
  const std::size_t terminator = terminatorOf(ctype);
  if (terminator == 0 && ctype != SQL_C_BINARY) {
    // A fixed-size C type: the whole value, once.
    std::memcpy(buffer, cell.bytes.data(), std::min<std::size_t>(cell.bytes.size(), length));
    // The reported length may differ from what was copied: badlength copies four bytes and reports
    // 2, a mismatch the reader has to notice.
    if (indicator != nullptr) {
      *indicator = cell.reported == kExact ? static_cast<SQLLEN>(cell.bytes.size()) : cell.reported;
    }
    return SQL_SUCCESS;
  }
  // The terminator has to fit in the caller's length. A text buffer of 1024 bytes takes 1023, so a
  // cell of 1500 goes out as 1023 and then 477.
  const std::size_t room = static_cast<std::size_t>(length) - terminator;
  const std::size_t now = std::min(rest, room);
  std::memcpy(buffer, cell.bytes.data() + offset, now);
  if (terminator > 0) std::memset(static_cast<char*>(buffer) + now, 0, terminator);
  // The next SQLGetData on this column goes on from here.
  s.taken[column] = offset + now;
  // Reports what was left before this piece, not what was copied: 1500 and then 477 in that
  // example. With noTotal the length is held back until the last piece, so 2500 bytes report no
  // total twice and then 454.
  if (indicator != nullptr) {
    *indicator = cell.noTotal && now < rest ? SQL_NO_TOTAL : static_cast<SQLLEN>(rest);
  }
  // This warning tells the caller that more of the value remains to be read.
  if (now < rest) {
    s.diags.push_back({"01004", "String data, right truncated"});
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// Text and columns stay, so the statement can be executed again. Resetting nextRow makes
// SQLGetData refuse instead of indexing the emptied rows.
void closeCursor(Stmt& s) {
  s.rows.clear();
  s.nextRow = 0;
}

}  // namespace

// No function below calls another exported one: inside a driver loaded next to the driver
// manager, such a call could reach the driver manager's function of the same name.
extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT kind, SQLHANDLE input, SQLHANDLE* output) {
  switch (kind) {
    case SQL_HANDLE_ENV:
      *output = new Env{{kind, {}}};
      return SQL_SUCCESS;
    case SQL_HANDLE_DBC:
      *output = new Dbc{{kind, {}}, {}};
      return SQL_SUCCESS;
    case SQL_HANDLE_STMT: {
      auto* s = new Stmt();
      s->kind = kind;
      // For a statement the input handle is its connection; the other kinds do not use it.
      s->dbc = static_cast<Dbc*>(input);
      *output = s;
      return SQL_SUCCESS;
    }
    default:
      return SQL_ERROR;
  }
}

// The kind chooses the type for the delete, so it has to match the one given at allocation.
SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT kind, SQLHANDLE h) {
  switch (kind) {
    case SQL_HANDLE_ENV:
      delete static_cast<Env*>(h);
      return SQL_SUCCESS;
    case SQL_HANDLE_DBC:
      delete static_cast<Dbc*>(h);
      return SQL_SUCCESS;
    case SQL_HANDLE_STMT:
      delete static_cast<Stmt*>(h);
      return SQL_SUCCESS;
    default:
      return SQL_ERROR;
  }
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }

SQLRETURN SQL_API SQLGetInfo(SQLHDBC, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT length,
                             SQLSMALLINT* written) {
  const std::string answer = type == SQL_DRIVER_ODBC_VER ? "03.80" : "";
  if (value != nullptr && length > 0) {
    // Zeroing the buffer first terminates the string and makes a number of any width read as 0,
    // since only the ODBC version has an answer here.
    std::memset(value, 0, static_cast<std::size_t>(length));
    std::memcpy(value, answer.data(), std::min<std::size_t>(answer.size(), length - 1));
  }
  if (written != nullptr) *written = static_cast<SQLSMALLINT>(answer.size());
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC h, SQLHWND, SQLCHAR* in, SQLSMALLINT inLength,
                                   SQLCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                                   SQLUSMALLINT) {
  auto* dbc = start<Dbc>(h);
  const std::string text = asText(in, inLength);
  const auto at = text.find("SourceDB=");
  if (at == std::string::npos) return fail(dbc, "HY000", "SourceDB missing");
  // The name of the keyword takes 9 characters. Without a later semicolon the count becomes huge
  // and substr stops at the end of the text.
  std::string folder = text.substr(at + 9, text.find(';', at) - at - 9);
  // If the folder is all blanks, the search gives npos, adding 1 makes 0 and the whole string is
  // erased; stat then fails on it.
  folder.erase(folder.find_last_not_of(' ') + 1);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail(dbc, "HY000", "Invalid path or file name: " + folder);
  }
  // Set only once the folder is known to exist, so a refused connection has no log and leaves no
  // file.
  dbc->log = folder + "/calls.log";
  if (out != nullptr && outMax > 0) out[0] = 0;
  if (outLength != nullptr) *outLength = 0;
  record(dbc, "connect " + text);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC h) {
  record(static_cast<Dbc*>(h), "disconnect");
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC h, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  // Other attributes are accepted without a line. The value is a number carried in the pointer
  // itself, 0 for off and 1 for on.
  if (attribute == SQL_ATTR_AUTOCOMMIT) {
    record(static_cast<Dbc*>(h),
           "autocommit " + std::to_string(reinterpret_cast<std::uintptr_t>(value)));
  }
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT, SQLHANDLE h, SQLSMALLINT completion) {
  // The handle is taken to be a connection, whatever kind the caller names.
  record(static_cast<Dbc*>(h), "endtran " + std::to_string(completion));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLPrepare(SQLHSTMT h, SQLCHAR* text, SQLINTEGER length) {
  auto* s = start<Stmt>(h);
  // The text is kept whole, comments included, as later calls search it again. Preparing does not
  // fail, so a steered error appears at execution.
  s->text = asText(text, length);
  record(s->dbc, "prepare " + s->text);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT h, SQLSMALLINT* count) {
  auto* s = start<Stmt>(h);
  *count = static_cast<SQLSMALLINT>(std::count(s->text.begin(), s->text.end(), '?'));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT h, SQLUSMALLINT number, SQLSMALLINT* type,
                                   SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  auto* s = start<Stmt>(h);
  std::string list;
  if (!directive(s->text, "describe", list)) {
    return fail(s, "HYC00", "Optional feature not implemented");
  }
  // The number-th "T:S:D" of the list.
  std::size_t start = 0;
  // Steps over number - 1 commas. In "12:255:0,-9:0:0" the comma is at index 8, so parameter 2
  // starts at 9.
  for (SQLUSMALLINT i = 1; i < number; ++i) start = list.find(',', start) + 1;
  int t = 0;
  unsigned long z = 0;
  int d = 0;
  // Scanning stops after the third number, so entries further on do not matter.
  if (std::sscanf(list.c_str() + start, "%d:%lu:%d", &t, &z, &d) != 3) {
    return fail(s, "07009", "Invalid descriptor index");
  }
  *type = static_cast<SQLSMALLINT>(t);
  *size = z;
  *digits = static_cast<SQLSMALLINT>(d);
  if (nullable != nullptr) *nullable = SQL_NULLABLE_UNKNOWN;
  return SQL_SUCCESS;
}

// Reads the caller's buffer and indicator during the bind itself, not at execution, so the log
// shows what they hold at this moment and they must be filled beforehand.
SQLRETURN SQL_API SQLBindParameter(SQLHSTMT h, SQLUSMALLINT number, SQLSMALLINT io,
                                   SQLSMALLINT ctype, SQLSMALLINT sqlType, SQLULEN size,
                                   SQLSMALLINT decimal, SQLPOINTER buffer, SQLLEN bufferLength,
                                   SQLLEN* indicator) {
  auto* s = start<Stmt>(h);
  std::size_t dataBytes = 0;
  std::string ind = "none";
  if (indicator != nullptr) {
    ind = *indicator == SQL_NULL_DATA ? "NULL" : std::to_string(*indicator);
    // Negative indicators, SQL_NULL_DATA among them, announce no bytes to read, so the count stays
    // 0.
    if (*indicator >= 0) dataBytes = static_cast<std::size_t>(*indicator);
  } else {
    // Without an indicator only the C type tells how many bytes may be read; a type not listed
    // logs no bytes rather than reading too far.
    switch (ctype) {
      case SQL_C_LONG:
        dataBytes = 4;
        break;
      case SQL_C_DOUBLE:
      case SQL_C_SBIGINT:
        dataBytes = 8;
        break;
      case SQL_C_BIT:
        dataBytes = 1;
        break;
      case SQL_C_TYPE_TIMESTAMP:
        dataBytes = sizeof(SQL_TIMESTAMP_STRUCT);
        break;
      default:
        break;
    }
  }
  // A null pointer is logged as "none", which keeps it apart from an empty value in a real buffer.
  const std::string data = buffer == nullptr ? "none" : hex(buffer, dataBytes);
  record(s->dbc, "bind " + std::to_string(number) + " io=" + std::to_string(io) +
                     " ctype=" + std::to_string(ctype) + " sqltype=" + std::to_string(sqlType) +
                     " size=" + std::to_string(size) + " decimal=" + std::to_string(decimal) +
                     " buflen=" + std::to_string(bufferLength) + " ind=" + ind + " data=" + data);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT h) {
  auto* s = start<Stmt>(h);
  // Logged before the steering comments are read, so failed executions are counted too.
  record(s->dbc, "execute");
  std::string argument;
  if (directive(s->text, "fail", argument)) {
    std::size_t start = 0;
    while (start < argument.size()) {
      // The last state has no comma behind it, so the end of the text stands in. For "01000,HY000"
      // the starts are 0 and 6, and 12 ends the loop.
      const std::size_t comma = std::min(argument.find(',', start), argument.size());
      const std::string state = argument.substr(start, comma - start);
      s->diags.push_back({state, "recorded failure " + state});
      start = comma + 1;
    }
    return SQL_ERROR;
  }
  if (directive(s->text, "nodata", argument)) return SQL_NO_DATA;
  // A statement can run more than once; without this its new rows would follow the old ones.
  s->columns.clear();
  s->rows.clear();
  if (directive(s->text, "result", argument)) cannedResult(*s, argument);
  s->nextRow = 0;
  s->taken.assign(s->columns.size(), 0);
  s->executed = true;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT h, SQLLEN* count) {
  auto* s = start<Stmt>(h);
  std::string argument;
  *count = directive(s->text, "rows", argument) ? std::stol(argument) : 1;
  return SQL_SUCCESS;
}

// Answers from the last execution, so it gives 0 for a statement that has not run or has no result
// comment.
SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT h, SQLSMALLINT* count) {
  *count = static_cast<SQLSMALLINT>(static_cast<Stmt*>(h)->columns.size());
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT h, SQLUSMALLINT number, SQLCHAR* name,
                                 SQLSMALLINT nameMax, SQLSMALLINT* nameLength, SQLSMALLINT* type,
                                 SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  auto* s = start<Stmt>(h);
  // Columns count from 1, so 0 is refused before it can index below the vector.
  if (number < 1 || number > s->columns.size()) return fail(s, "07009", "bad column");
  const CannedColumn& c = s->columns[number - 1];
  if (name != nullptr && nameMax > 0) {
    // nameMax includes the terminator, so one character less is copied. The full length is still
    // reported further down, which lets the caller notice a cut name.
    const std::size_t n = std::min<std::size_t>(c.name.size(), nameMax - 1);
    std::memcpy(name, c.name.data(), n);
    name[n] = 0;
  }
  if (nameLength != nullptr) *nameLength = static_cast<SQLSMALLINT>(c.name.size());
  if (type != nullptr) *type = c.sqlType;
  if (size != nullptr) *size = c.size;
  if (digits != nullptr) *digits = 0;
  if (nullable != nullptr) *nullable = SQL_NULLABLE;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT h, SQLUSMALLINT number, SQLSMALLINT ctype, SQLPOINTER buffer,
                             SQLLEN length, SQLLEN* indicator) {
  auto* s = start<Stmt>(h);
  record(s->dbc, "bindcol " + std::to_string(number) + " ctype=" + std::to_string(ctype) +
                     " buflen=" + std::to_string(length));
  // Grows only when needed. Columns skipped in between get a null buffer, and SQLFetch passes over
  // them.
  if (s->bound.size() < number) s->bound.resize(number);
  s->bound[number - 1] = BoundColumn{ctype, buffer, length, indicator};
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT h) {
  auto* s = start<Stmt>(h);
  record(s->dbc, "fetch");
  // nextRow stays where it is, so fetching again after the end gives the same answer.
  if (s->nextRow >= s->rows.size()) return SQL_NO_DATA;
  std::vector<Cell>& row = s->rows[s->nextRow++];
  // Without this reset, reading a column of the new row would start where the previous row's read
  // had stopped.
  s->taken.assign(s->columns.size(), 0);
  SQLRETURN ret = SQL_SUCCESS;
  // Both limits are needed, as there may be fewer or more bindings than columns.
  for (std::size_t i = 0; i < s->bound.size() && i < row.size(); ++i) {
    const BoundColumn& b = s->bound[i];
    if (b.buffer == nullptr) continue;
    // One value that was cut is enough to mark the fetch, but the other columns are still filled.
    if (deliver(*s, row[i], i, b.ctype, b.buffer, b.length, b.indicator) != SQL_SUCCESS) {
      ret = SQL_SUCCESS_WITH_INFO;
    }
  }
  return ret;
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT h, SQLUSMALLINT number, SQLSMALLINT ctype, SQLPOINTER buffer,
                             SQLLEN length, SQLLEN* indicator) {
  auto* s = start<Stmt>(h);
  record(s->dbc, "getdata " + std::to_string(number) + " ctype=" + std::to_string(ctype) +
                     " buflen=" + std::to_string(length));
  // Before the first fetch there is no current row, and nextRow - 1 would wrap around.
  if (s->nextRow == 0 || number < 1 || number > s->columns.size()) {
    return fail(s, "07009", "bad column");
  }
  Cell& cell = s->rows[s->nextRow - 1][number - 1];
  // A value read to its end gives SQL_NO_DATA. The first test exempts an empty value, which has
  // given 0 of 0 bytes and is still delivered once, with length 0.
  if (s->taken[number - 1] > 0 && s->taken[number - 1] >= cell.bytes.size()) return SQL_NO_DATA;
  return deliver(*s, cell, number - 1, ctype, buffer, length, indicator);
}

// Options other than these three succeed without effect; parameter bindings, for one, are logged
// but not stored, so there is nothing to reset. After SQL_DROP the handle is gone and must not be
// used again.
SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT h, SQLUSMALLINT option) {
  auto* s = start<Stmt>(h);
  if (option == SQL_CLOSE) {
    closeCursor(*s);
  } else if (option == SQL_UNBIND) {
    s->bound.clear();
  } else if (option == SQL_DROP) {
    delete s;
  }
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT h) {
  // Succeeds even when no cursor is open.
  closeCursor(*start<Stmt>(h));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT, SQLHANDLE h, SQLSMALLINT number, SQLCHAR* state,
                                SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT messageMax,
                                SQLSMALLINT* messageLength) {
  auto* handle = static_cast<Handle*>(h);
  // Records count from 1, and SQL_NO_DATA behind the last one ends the caller's loop.
  if (number < 1 || static_cast<std::size_t>(number) > handle->diags.size()) return SQL_NO_DATA;
  const Diag& d = handle->diags[number - 1];
  // A SQLSTATE has five characters, and the sixth byte is the terminator.
  if (state != nullptr) std::snprintf(reinterpret_cast<char*>(state), 6, "%s", d.state.c_str());
  if (native != nullptr) *native = 0;
  if (message != nullptr && messageMax > 0) {
    std::snprintf(reinterpret_cast<char*>(message), static_cast<std::size_t>(messageMax), "%s",
                  d.message.c_str());
  }
  // The full length is given even when the buffer was too small for the message.
  if (messageLength != nullptr) *messageLength = static_cast<SQLSMALLINT>(d.message.size());
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT, SQLHANDLE h, SQLSMALLINT number, SQLSMALLINT field,
                                  SQLPOINTER info, SQLSMALLINT infoMax, SQLSMALLINT* infoLength) {
  auto* handle = static_cast<Handle*>(h);
  // Record 0 is the header, which belongs to the whole call; only its number of records can be
  // asked for.
  if (number == 0) {
    if (field != SQL_DIAG_NUMBER) return SQL_ERROR;
    *static_cast<SQLINTEGER*>(info) = static_cast<SQLINTEGER>(handle->diags.size());
    return SQL_SUCCESS;
  }
  // A negative number becomes huge through the cast and ends here as well.
  if (static_cast<std::size_t>(number) > handle->diags.size()) return SQL_NO_DATA;
  const Diag& d = handle->diags[number - 1];
  // Shared by the two text fields: copies what fits, with a terminator, and reports the full
  // length.
  const auto text = [&](const std::string& value) {
    if (info != nullptr && infoMax > 0) {
      std::snprintf(static_cast<char*>(info), static_cast<std::size_t>(infoMax), "%s",
                    value.c_str());
    }
    if (infoLength != nullptr) *infoLength = static_cast<SQLSMALLINT>(value.size());
    return SQL_SUCCESS;
  };
  switch (field) {
    case SQL_DIAG_SQLSTATE:
      return text(d.state);
    case SQL_DIAG_MESSAGE_TEXT:
      return text(d.message);
    case SQL_DIAG_NATIVE:
      *static_cast<SQLINTEGER*>(info) = 0;
      return SQL_SUCCESS;
    default:
      return SQL_ERROR;
  }
}

}  // extern "C"
