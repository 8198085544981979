#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "server/http_message.hpp"

namespace qivo::server {

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

// Answers with one compact JSON object: members sorted, "<", ">" and "&" escaped, no newline.
void ReplyJson(Response& response, int status, const nlohmann::json& body);

// The n-th path parameter of the matched route (1 for the first, e.g. ":apikey").
std::string PathParameter(const Request& request, std::size_t n = 1);

}  // namespace qivo::server
