#pragma once

#include <cstring>
#include <type_traits>
#include <vector>

namespace qivo::odbc {

// The bytes of a fixed-size ODBC value (a number, a date or time struct) as a buffer bound to a
// parameter or a column holds them.
template <class T>
std::vector<unsigned char> BytesOf(const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::vector<unsigned char> out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

}  // namespace qivo::odbc
