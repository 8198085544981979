#include "server/reply.hpp"

#include "utils/json.hpp"

namespace qivo::server {

void ReplyJson(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(utils::EncodeJson(body), kJsonContentType);
}

std::string PathParameter(const httplib::Request& request, std::size_t n) {
  return n < request.matches.size() ? request.matches[n].str() : std::string();
}

}  // namespace qivo::server
