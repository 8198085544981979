#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace qivo::server {

// The body of a registration or change of a location.
struct LocationRequest {
  std::string RFC;      // "rfc": the company identifier TRELVOS checks with the api key
  std::string DirDBF;   // "dirdbf"
  std::string ApiKey;   // "apikey"
  std::string ApiHost;  // "apihost": base address of TRELVOS for the location
};

// Reads a body: a JSON object whose members match without regard to case; other members are
// ignored, a missing one is empty text, a value that is not a string is an error. The error
// never quotes the body (it may hold an api key).
[[nodiscard]] utils::Result<LocationRequest> ParseLocationRequest(std::string_view body);

// The body as the console shows it: the value of every "apikey" member (matched without regard
// to case, at any depth) replaced by one asterisk per character. A body that is not JSON is not
// shown at all, since a key in it could not be found for sure.
[[nodiscard]] std::string MaskApiKeys(std::string_view body);

// Accepts only an RFC in the shape of a Mexican tax id: 3 (company) or 4 (person) letters among
// A-Z, "&" and "Ñ", 6 digits of the date, and 3 letters or digits of the homoclave, in either
// case. The location's name, database and status file are made from it, so nothing else (a
// "/", "..", a quote) may pass.
[[nodiscard]] utils::Status CheckRFC(std::string_view rfc);

// "<rfc in lower case>_<idubicacion>": the location's name, database and status file.
[[nodiscard]] std::string LocationName(std::string_view rfc, std::int64_t idUbicacion);

// The address of the api-key check: `apiHost` without its trailing "/" characters, then the
// check's route. An error, and no request, when that is not an absolute http or https address.
[[nodiscard]] utils::Result<std::string> ApiKeyValidAddress(std::string_view apiHost);

}  // namespace qivo::server
