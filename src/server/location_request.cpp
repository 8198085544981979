#include "server/location_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <vector>

#include "location/trelvos.hpp"
#include "platform/http_client.hpp"
#include "utils/json_record.hpp"
#include "utils/lower_case.hpp"

namespace qivo::server {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The end (one past the closing quote) of the JSON string starting at `at`; npos when open.
std::size_t StringEnd(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

std::size_t SkipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

// The characters of a string token once its escapes are read (a token of valid JSON).
std::size_t CharacterCount(std::string_view token) {
  const nlohmann::json decoded = nlohmann::json::parse(token, nullptr, false);
  const std::string text = decoded.is_string() ? decoded.get<std::string>() : std::string(token);
  // UTF-8: every byte but a continuation byte starts a character.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool IsApiKeyName(std::string_view token) {
  const nlohmann::json decoded = nlohmann::json::parse(token, nullptr, false);
  return decoded.is_string() && Lower(decoded.get<std::string>()) == "apikey";
}

// Whether `body` is one JSON text. The JSON reader ends its input at a NUL byte, which a JSON
// text never holds, so a body with one is refused here: what follows the NUL would go unread.
bool IsJson(std::string_view body) {
  return body.find('\0') == std::string_view::npos && nlohmann::json::accept(body);
}

std::string NotShown(std::string_view body) {
  return fmt::format("(el cuerpo de {} bytes no es JSON valido y no se muestra)", body.size());
}

}  // namespace

utils::Result<LocationRequest> ParseLocationRequest(std::string_view body) {
  if (!IsJson(body)) return utils::Error("el cuerpo no es un documento JSON valido");
  const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) return utils::Error("el cuerpo no es un documento JSON valido");
  if (!json.is_object()) {
    return utils::Error(
        fmt::format("el cuerpo debe ser un objeto JSON, se encontro {}", json.type_name()));
  }
  LocationRequest request;
  const std::pair<const char*, std::string*> members[] = {{"rfc", &request.RFC},
                                                          {"dirdbf", &request.DirDBF},
                                                          {"apikey", &request.ApiKey},
                                                          {"apihost", &request.ApiHost}};
  for (const auto& [name, field] : members) {
    const nlohmann::json* value = utils::FindMember(json, name);
    if (value == nullptr || value->is_null()) continue;
    // The value itself is not quoted: it may be the api key.
    if (!value->is_string()) {
      return utils::Error(fmt::format("el miembro \"{}\" debe ser texto, se encontro {}", name,
                                      value->type_name()));
    }
    *field = value->get<std::string>();
  }
  return request;
}

std::string MaskApiKeys(std::string_view body) {
  if (!IsJson(body)) return NotShown(body);
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    if (body[i] != '"') {
      out += body[i++];
      continue;
    }
    const std::size_t end = StringEnd(body, i);
    if (end == std::string_view::npos) return NotShown(body);  // not in a JSON text
    const std::string_view token = body.substr(i, end - i);
    out += token;
    i = end;
    const std::size_t colon = SkipSpace(body, end);
    if (colon >= body.size() || body[colon] != ':' || !IsApiKeyName(token)) continue;
    const std::size_t value = SkipSpace(body, colon + 1);
    out += body.substr(i, value - i);
    if (value < body.size() && body[value] == '"') {
      const std::size_t valueEnd = StringEnd(body, value);
      if (valueEnd == std::string_view::npos) return NotShown(body);
      out += '"';
      out.append(CharacterCount(body.substr(value, valueEnd - value)), '*');
      out += '"';
      i = valueEnd;
    } else {
      // A number, true, false, null, or a list or object: every character up to the member's
      // end is hidden.
      std::size_t valueEnd = value;
      int depth = 0;
      while (valueEnd < body.size()) {
        const char c = body[valueEnd];
        if (c == '"') {
          valueEnd = StringEnd(body, valueEnd);
          if (valueEnd == std::string_view::npos) return NotShown(body);
          continue;
        }
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') {
          if (depth == 0) break;
          --depth;
        }
        if (c == ',' && depth == 0) break;
        ++valueEnd;
      }
      out.append(valueEnd - value, '*');
      i = valueEnd;
    }
  }
  return out;
}

utils::Status CheckRFC(std::string_view rfc) {
  // Letter: A-Z in either case; Special: "&", "Ñ" or "ñ" (two bytes in UTF-8), allowed only among
  // the leading letters.
  enum class Kind { Letter, Special, Digit, Other };
  std::vector<Kind> kinds;
  for (std::size_t i = 0; i < rfc.size(); ++i) {
    const auto c = static_cast<unsigned char>(rfc[i]);
    if (c == 0xC3 && i + 1 < rfc.size() && (rfc[i + 1] == '\x91' || rfc[i + 1] == '\xB1')) {
      kinds.push_back(Kind::Special);
      ++i;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      kinds.push_back(Kind::Letter);
    } else if (c == '&') {
      kinds.push_back(Kind::Special);
    } else if (c >= '0' && c <= '9') {
      kinds.push_back(Kind::Digit);
    } else {
      kinds.push_back(Kind::Other);
    }
  }
  bool valid = kinds.size() == 12 || kinds.size() == 13;
  const std::size_t letters = valid ? kinds.size() - 9 : 0;
  for (std::size_t i = 0; valid && i < kinds.size(); ++i) {
    const Kind kind = kinds[i];
    if (i < letters) {
      valid = kind == Kind::Letter || kind == Kind::Special;
    } else if (i < letters + 6) {
      valid = kind == Kind::Digit;
    } else {
      valid = kind == Kind::Letter || kind == Kind::Digit;
    }
  }
  if (valid) return {};
  return utils::Error(fmt::format(
      "el RFC \"{}\" no es valido: se esperan 3 o 4 letras, 6 digitos y 3 letras o digitos", rfc));
}

std::string LocationName(std::string_view rfc, std::int64_t idUbicacion) {
  return fmt::format("{}_{}", utils::LowerCaseLatin(rfc), idUbicacion);
}

utils::Result<std::string> ApiKeyValidAddress(std::string_view apiHost) {
  std::string_view base = apiHost;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string address = std::string(base) + std::string(location::kRouteApiKeyValid);
  // The URL parser takes "http:/host" for "http://host"; an address must say "scheme://".
  const std::string scheme = Lower(address.substr(0, address.find("://")));
  const auto origin = platform::UrlOrigin(address);
  if (!origin || (scheme != "http" && scheme != "https")) {
    return utils::Error(fmt::format("apihost no es una direccion http o https valida: \"{}\"{}",
                                    apiHost,
                                    origin ? std::string() : ": " + origin.error().message()));
  }
  return address;
}

}  // namespace qivo::server
