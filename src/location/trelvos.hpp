#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "location/ports.hpp"
#include "platform/http_client.hpp"
#include "utils/error.hpp"

namespace qivo::location {

// Routes of the central synchronisation service TRELVOS and of the base-schema download.
inline constexpr std::string_view kRouteEvents = "/sync/api/v2/sync";
inline constexpr std::string_view kRouteStatus = "/sync/api/v2/sync/status";
inline constexpr std::string_view kRouteSchemaCustom = "/sync/api/v2/esquema/custom";
inline constexpr std::string_view kRouteApiKeyValid = "/sync/api/v2/sync/apikeyvalid";
inline constexpr std::string_view kRouteSchemaBase = "/download/qivo-sync/esquemaqivo.json";

// The host of the base-schema download: the environment variable QIVOSYNC_SCHEMA_HOST
// (scheme://host[:port]) when set, else the maker's download server.
inline constexpr std::string_view kSchemaHostVariable = "QIVOSYNC_SCHEMA_HOST";
inline constexpr std::string_view kDefaultSchemaHost = "https://descargas.qivo.mx";
[[nodiscard]] std::string SchemaBaseHost();

// One local event sent to TRELVOS; written with its members in this order.
struct EventPOST {
  std::int64_t Id = 0;         // "id": always 0
  std::string TipoMovimiento;  // "tipo": the document's type
  std::string NumUser;         // "numuser": usr
  std::string NumAlm;          // "numalm": loc
  std::string Pc;              // "pc": dev
  std::string Info;            // "info": the whole document as stored
  std::string PkInfo;          // "pkinfo": src
  std::string Fecha;           // "fecha": 2019-08-26
  std::string Hora;            // "hora": 9:31PM
  friend bool operator==(const EventPOST&, const EventPOST&) = default;
};

// The body of the api-key check: "rfc", then "apikey".
struct ApiKey {
  std::string RFC;
  std::string ApiKey;
};

// The answer of the api-key check.
struct ApiKeyResponse {
  std::int64_t IdUbicacion = 0;  // "idubicacion"
  std::string Nombre;            // "nombre"
  std::string Desc;              // "desc"
};

// Reading and writing the protocol records. Readers match member names without regard to case
// and ignore unknown members; a member of the wrong kind is an error.
[[nodiscard]] utils::Result<EventGET> DecodeEventGET(std::string_view body);
[[nodiscard]] utils::Result<ApiKeyResponse> DecodeApiKeyResponse(std::string_view body);
[[nodiscard]] std::string EncodeEventPOST(const EventPOST& event);
[[nodiscard]] std::string EncodeApiKey(const ApiKey& apiKey);

// Fills an EventPOST from a stored event: its document's attributes, its whole text, and the
// date and 12-hour time of its `time` attribute. Fails (without logging) when its time is not
// fourteen digits of a real moment.
[[nodiscard]] utils::Result<EventPOST> MakeEventPOST(const Event& event);

// The outcome of the api-key check.
struct ApiKeyCheck {
  // The service's answer; on failure an error of kind kNoAnswer (no reply came), kAnswerCutShort
  // (a reply broke off), kBadAnswer (a 200 whose body does not read) or kRefused (any other
  // status), reported where it arose.
  utils::Result<ApiKeyResponse> answer;
  long status = 0;  // the status of the service's reply; 0 when none came
};

// The api-key check: POST of {"rfc","apikey"} to `address` (the check's full address) through
// `client`, bounded by the client's time-out.
[[nodiscard]] ApiKeyCheck CheckApiKey(platform::HttpClient& client, const std::string& address,
                                      const ApiKey& apiKey);

// The client of TRELVOS kept in each location.
class TrelvosClient : public CentralService {
 public:
  TrelvosClient();
  TrelvosClient(std::string apiKey, std::string apiHost);
  ~TrelvosClient() override;
  TrelvosClient(const TrelvosClient&) = delete;
  TrelvosClient& operator=(const TrelvosClient&) = delete;
  TrelvosClient(TrelvosClient&&) noexcept;
  TrelvosClient& operator=(TrelvosClient&&) noexcept;

  std::string ApiKey;   // sent as "x-ApiKey" with every request
  std::string ApiHost;  // scheme://host[:port]; a path, query or user part is ignored

  // Up to 100 events after the remote event `lastId`.
  [[nodiscard]] utils::Result<EventGET> GetEvents(std::int64_t lastId) override;
  // Sends one stored event; only 201 counts as accepted.
  [[nodiscard]] utils::Status PostEvent(const Event& event) override;
  // Sends the status document (compact JSON, members sorted).
  [[nodiscard]] utils::Status PostStatus(const nlohmann::json& status) override;
  // The custom schema document's bytes.
  [[nodiscard]] utils::Result<std::string> GetSchemaCustom();
  // The base schema document's bytes, from the download server (SchemaBaseHost()).
  [[nodiscard]] utils::Result<std::string> GetSchemaBase();

  // The whole-exchange limit (30 seconds); tests shorten it. Call before any request.
  void SetTimeout(std::chrono::milliseconds timeout);

 private:
  struct Reply {
    std::string response;
    long statusCode = 0;
  };
  // One exchange with the service: ApiHost's origin + route, the three headers, `info` as body.
  [[nodiscard]] utils::Result<Reply> request(std::string_view method, std::string_view route,
                                             std::string_view info);

  std::unique_ptr<platform::HttpClient> client_;  // kept so that a pass reuses its connections
};

}  // namespace qivo::location
