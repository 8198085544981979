/*
 * Turns SQL values into the MYSQL_BIND entries that the client library reads when a statement is
 * executed: numbers and dates are copied into slots owned by this object, while texts and bytes
 * are bound where they lie, so the caller's strings must stay alive and unchanged while the
 * binding is in use.
 */
#include "sql/mysql/parameters.hpp"

#include <cstring>
#include <type_traits>
#include <variant>

namespace qivo::mysql {

void Parameters::bind(std::size_t i, const sql::Value& value) {
  MYSQL_BIND& b = binds_[i];
  std::memset(&b, 0, sizeof b);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // A null needs no buffer, since the type alone tells the library.
        if constexpr (std::is_same_v<T, sql::Null>) {
          b.buffer_type = MYSQL_TYPE_NULL;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          numbers_[i].integer = v;
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &numbers_[i].integer;
        } else if constexpr (std::is_same_v<T, double>) {
          numbers_[i].real = v;
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &numbers_[i].real;
        } else if constexpr (std::is_same_v<T, bool>) {
          numbers_[i].flag = v ? 1 : 0;
          b.buffer_type = MYSQL_TYPE_TINY;
          b.buffer = &numbers_[i].flag;
        } else if constexpr (std::is_same_v<T, sql::Bytes>) {
          b.buffer_type = MYSQL_TYPE_BLOB;
          // The library's buffer pointer is not const, though a parameter's buffer is just read;
          // the length travels separately, so zero bytes inside the data survive.
          b.buffer = const_cast<char*>(v.data.data());
          b.buffer_length = static_cast<unsigned long>(v.data.size());
        } else if constexpr (std::is_same_v<T, std::string>) {
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = const_cast<char*>(v.data());
          b.buffer_length = static_cast<unsigned long>(v.size());
        } else {  // sql::DateTime: the calendar fields as they are
          MYSQL_TIME& t = times_[i];
          std::memset(&t, 0, sizeof t);
          t.year = static_cast<unsigned>(v.year);
          t.month = static_cast<unsigned>(v.month);
          t.day = static_cast<unsigned>(v.day);
          t.hour = static_cast<unsigned>(v.hour);
          t.minute = static_cast<unsigned>(v.minute);
          t.second = static_cast<unsigned>(v.second);
          // The client library counts microseconds here, so finer digits are cut, not rounded:
          // 123456789 ns becomes 123456.
          t.second_part = static_cast<unsigned long>(v.nanosecond / 1000);
          t.time_type = MYSQL_TIMESTAMP_DATETIME;
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &t;
        }
      },
      value);
}

}  // namespace qivo::mysql
