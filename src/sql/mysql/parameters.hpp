#pragma once

#include <mysql.h>

#include <vector>

#include "sql/value.hpp"

namespace qivo::mysql {

// Storage of the values bound to one execution; every MYSQL_BIND points into it, so it is sized
// once and never grows while bound.
class Parameters {
 public:
  explicit Parameters(const std::vector<sql::Value>& values)
      : binds_(values.size()), numbers_(values.size()), times_(values.size()) {
    for (std::size_t i = 0; i < values.size(); ++i) bind(i, values[i]);
  }
  MYSQL_BIND* data() { return binds_.empty() ? nullptr : binds_.data(); }

 private:
  union Number {
    long long integer;
    double real;
    signed char flag;
  };

  void bind(std::size_t i, const sql::Value& value);

  std::vector<MYSQL_BIND> binds_;
  std::vector<Number> numbers_;
  std::vector<MYSQL_TIME> times_;
};

}  // namespace qivo::mysql
