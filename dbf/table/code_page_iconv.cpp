/*
 * Converts text between a table's code page and UTF-8 through iconv, which knows encodings by
 * name, so the code-page numbers go unused here. Both public functions are one call to convert
 * with the two encodings swapped; only decoding can be lenient.
 */
#include <iconv.h>

#include <cerrno>

#include "dbf/table/code_page_conversion.hpp"

namespace qivo::dbf {
namespace {

// Converts with iconv; `lenient` turns undecodable input bytes into U+FFFD instead of failing.
bool convert(const char* from, const char* to, std::string_view input, std::string& output,
             bool lenient) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  output.clear();
  char buffer[1024];
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  bool ok = true;
  while (inLeft > 0) {
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t done = ::iconv(cd, &in, &inLeft, &out, &outLeft);
    output.append(buffer, static_cast<std::size_t>(out - buffer));
    if (done != static_cast<std::size_t>(-1)) continue;
    // A full buffer is no failure: iconv has moved in and inLeft past what it converted, so the
    // next round goes on with the buffer emptied.
    if (errno == E2BIG) continue;
    if (!lenient) {
      ok = false;
      break;
    }
    // Skipping a single byte lets conversion resume at the very next one, so a bad run of two
    // bytes can give two U+FFFD.
    output += "\xEF\xBF\xBD";
    ++in;
    --inLeft;
  }
  ::iconv_close(cd);
  return ok;
}

}  // namespace

bool DecodeToUtf8(int /*number*/, const char* iconvName, std::string_view bytes, std::string& utf8,
                  bool lenient) {
  return convert(iconvName, "UTF-8", bytes, utf8, lenient);
}

bool EncodeFromUtf8(int /*number*/, const char* iconvName, std::string_view utf8,
                    std::string& bytes) {
  return convert("UTF-8", iconvName, utf8, bytes, false);
}

}  // namespace qivo::dbf
