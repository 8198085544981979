// The client of the central synchronisation service TRELVOS.
#include "location/trelvos.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "utils/json.hpp"
#include "utils/log.hpp"

namespace qivo::location {
namespace {

// Each call on the service goes through request(), which joins ApiHost's origin to a route and
// hands back any reply that arrives, whatever its status. The public method then compares that
// status with the one it expects, logs a failure under its own name and returns it. CheckApiKey
// and GetSchemaBase send for themselves, because their addresses do not come from ApiHost.
constexpr long kStatusOk = 200;
constexpr long kStatusCreated = 201;

// A failed exchange as the operation reports it: its name, the error, and the status and body
// that the exchange never produced.
utils::Error WrapRequestError(std::string_view meta, const utils::Error& err) {
  // Only the message of `err` is carried over, not its kind. For GetEvents the text starts "Meta:
  // GetEvents" and ends with "Status: 0" and an empty "Body: ".
  return utils::Error(
      fmt::format("Meta: {}\nError: {}\nStatus: {}\nBody: {}", meta, err.message(), 0, ""));
}

}  // namespace

ApiKeyCheck CheckApiKey(platform::HttpClient& client, const std::string& address,
                        const ApiKey& apiKey) {
  constexpr std::string_view kModule = "qivo::location.CheckApiKey";
  // The encoder writes any text (invalid UTF-8 becomes U+FFFD), so the body is always built.
  auto reply = client.Send({.method = "POST",
                            .url = address,
                            .headers = {{"Content-Type", "application/json"}},
                            .body = EncodeApiKey(apiKey)});
  // The transport's error is passed on with its kind, and `status` keeps its default of 0, which
  // tells the caller that no complete reply was had.
  if (!reply) return {utils::Reported(reply.error(), kModule)};
  // Any other status, 201 included, counts as a refusal; the reply's body is not read and only its
  // status is returned.
  if (reply->status != kStatusOk) {
    return {utils::Reported(
                utils::Error(utils::ErrorKind::kRefused, "RFC, ApiKey o URL Incorrectos"), kModule),
            reply->status};
  }
  auto answer = DecodeApiKeyResponse(reply->body);
  // The decoder's message is kept but its kind becomes kBadAnswer, so a caller can tell an
  // unreadable 200 from a refused key.
  if (!answer) {
    return {utils::Reported(utils::Error(utils::ErrorKind::kBadAnswer, answer.error().message()),
                            kModule),
            reply->status};
  }
  return {std::move(*answer), reply->status};
}

std::string SchemaBaseHost() {
  // getenv needs a terminated string, which a string_view does not promise; the temporary copy
  // lives until the call is over.
  const char* host = std::getenv(std::string(kSchemaHostVariable).c_str());
  // A variable set to empty text counts as not set.
  return host != nullptr && host[0] != '\0' ? std::string(host) : std::string(kDefaultSchemaHost);
}

TrelvosClient::TrelvosClient() : client_(std::make_unique<platform::HttpClient>()) {}

TrelvosClient::TrelvosClient(std::string apiKey, std::string apiHost)
    : ApiKey(std::move(apiKey)),
      ApiHost(std::move(apiHost)),
      client_(std::make_unique<platform::HttpClient>()) {}

TrelvosClient::~TrelvosClient() = default;
// The moved-from object is left with a null client_, so it must not send again until SetTimeout or
// an assignment gives it a new one.
TrelvosClient::TrelvosClient(TrelvosClient&&) noexcept = default;
TrelvosClient& TrelvosClient::operator=(TrelvosClient&&) noexcept = default;

// Replaces the HTTP client and destroys the old one along with its connections, so no request may
// be running on it.
void TrelvosClient::SetTimeout(std::chrono::milliseconds timeout) {
  client_ = std::make_unique<platform::HttpClient>(timeout);
}

// Succeeds whenever a reply came, even a 404 or 500: judging the status is left to the caller.
utils::Result<TrelvosClient::Reply> TrelvosClient::request(std::string_view method,
                                                           std::string_view route,
                                                           std::string_view info) {
  // Only the scheme and the host with its port are taken from ApiHost.
  auto origin = platform::UrlOrigin(ApiHost);
  // Not logged here; the caller logs it once wrapped with the operation's name.
  if (!origin) return utils::Error("url.Parse: " + origin.error().message());
  platform::HttpRequest call{
      .method = std::string(method),
      .url = *origin + std::string(route),
      .headers = {{"Content-Type", "application/json"},
                  {"x-ApiKey", ApiKey},
                  {"Access-Control-Allow-Origin", "*"}},
      .body = std::string(info),
  };
  auto reply = client_->Send(call);
  if (!reply) {
    // A failed exchange is logged twice: bare here, then by the caller with its operation's name.
    utils::CtlError(reply.error(), "qivo::location::trelvos.request");
    return reply.error();
  }
  return Reply{std::move(reply->body), reply->status};
}

utils::Result<EventGET> TrelvosClient::GetEvents(std::int64_t lastId) {
  // For lastId 250 the route ends in "?limit=100&lastid=250"; with 0 the reading starts from the
  // beginning.
  auto reply = request("GET", fmt::format("{}?limit=100&lastid={}", kRouteEvents, lastId), "");
  if (!reply) {
    const utils::Error err = WrapRequestError("GetEvents", reply.error());
    utils::CtlError(err, "qivo::location::trelvos.GetEvents");
    return err;
  }
  if (reply->statusCode != kStatusOk) {
    const utils::Error err(fmt::format("No es posible obtener eventos desde TRELVOS: {}: {}",
                                       reply->statusCode, reply->response));
    utils::CtlError(err, "qivo::location::trelvos.GetEvents");
    return err;
  }
  auto events = DecodeEventGET(reply->response);
  // A body that does not decode is logged, then returned through the same `events` as a good one.
  if (!events) utils::CtlError(events.error(), "qivo::location::trelvos.GetEvents");
  return events;
}

utils::Status TrelvosClient::PostEvent(const Event& event) {
  auto post = MakeEventPOST(event);
  // MakeEventPOST does not log its own failure, so it is logged here; nothing has been sent at
  // this point.
  if (!post) {
    utils::CtlError(post.error(), "qivo::location::trelvos.PostEvent");
    return post.error();
  }
  auto reply = request("POST", kRouteEvents, EncodeEventPOST(*post));
  if (!reply) {
    const utils::Error err = WrapRequestError("PostEvent", reply.error());
    utils::CtlError(err, "qivo::location::trelvos.PostEvent");
    return err;
  }
  // A 200 is a failure here too: the event counts as delivered only when the service answers that
  // it was created.
  if (reply->statusCode != kStatusCreated) {
    const utils::Error err(fmt::format("No es posible enviar evento hacia TRELVOS: {}: {}",
                                       reply->statusCode, reply->response));
    utils::CtlError(err, "qivo::location::trelvos.PostEvent");
    return err;
  }
  return {};
}

utils::Status TrelvosClient::PostStatus(const nlohmann::json& status) {
  auto reply = request("POST", kRouteStatus, utils::EncodeJson(status, utils::JsonLayout::Compact));
  if (!reply) {
    const utils::Error err = WrapRequestError("PostStatus", reply.error());
    utils::CtlError(err, "qivo::location::trelvos.PostStatus");
    return err;
  }
  if (reply->statusCode != kStatusOk) {
    const utils::Error err(fmt::format("No es posible enviar status hacia TRELVOS: {}: {}",
                                       reply->statusCode, reply->response));
    utils::CtlError(err, "qivo::location::trelvos.PostStatus");
    return err;
  }
  return {};
}

utils::Result<std::string> TrelvosClient::GetSchemaCustom() {
  auto reply = request("GET", kRouteSchemaCustom, "");
  if (!reply) {
    const utils::Error err = WrapRequestError("GetSchemaCustom", reply.error());
    utils::CtlError(err, "qivo::location::trelvos.GetSchemaCustom");
    return err;
  }
  // Unlike the calls above, this error carries neither the status nor the body.
  if (reply->statusCode != kStatusOk) {
    const utils::Error err("No es posible obtener el esquema custom");
    utils::CtlError(err, "qivo::location::trelvos.GetSchemaCustom");
    return err;
  }
  // The document is returned unparsed. The move is needed to avoid a copy, since a member of a
  // local is not moved implicitly.
  return std::move(reply->response);
}

// Bypasses request() so that the x-ApiKey header is not sent to the download server; ApiHost plays
// no part.
utils::Result<std::string> TrelvosClient::GetSchemaBase() {
  auto origin = platform::UrlOrigin(SchemaBaseHost());
  if (!origin) {
    const utils::Error err("url.Parse: " + origin.error().message());
    utils::CtlError(err, "qivo::location::trelvos.GetSchemaBase");
    return err;
  }
  auto reply = client_->Send(platform::HttpRequest{
      .method = "GET",
      .url = *origin + std::string(kRouteSchemaBase),
      .headers = {{"Content-Type", "application/json"}},
      .body = "",
  });
  // The error is returned as it came, without WrapRequestError, so its kind survives.
  if (!reply) {
    utils::CtlError(reply.error(), "qivo::location::trelvos.GetSchemaBase");
    return reply.error();
  }
  if (reply->status != kStatusOk) {
    const utils::Error err(
        fmt::format("No es posible obtener el esquema qivo base, Codigo: {}", reply->status));
    utils::CtlError(err, "qivo::location::trelvos.GetSchemaBase");
    return err;
  }
  return std::move(reply->body);
}

}  // namespace qivo::location
