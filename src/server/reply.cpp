/*
 * Writes JSON replies and reads path parameters by position.
 */
#include "server/reply.hpp"

#include "utils/json.hpp"

namespace qivo::server {

void ReplyJson(Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.SetContent(utils::EncodeJson(body), kJsonContentType);
}

std::string PathParameter(const Request& request, std::size_t n) {
  // Position 0, or one past the last, gives empty text.
  return n >= 1 && n <= request.parameters.size() ? request.parameters[n - 1] : std::string();
}

}  // namespace qivo::server
