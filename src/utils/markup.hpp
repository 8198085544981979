#pragma once

#include <string>
#include <string_view>

namespace qivo::utils {

// Text made safe inside markup, as an XML or HTML attribute value or element text: the five
// markup characters, tab, line feed and carriage return become character references, and bytes
// that cannot stand in an XML document (broken UTF-8, control characters) become U+FFFD, so the
// result is always well formed and always readable.
void AppendEscapedMarkup(std::string& out, std::string_view text);
[[nodiscard]] std::string EscapeMarkup(std::string_view text);

}  // namespace qivo::utils
