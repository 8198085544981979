// The JSON records of the TRELVOS protocol.
#include <fmt/format.h>

#include "location/events.hpp"
#include "location/trelvos.hpp"
#include "utils/json.hpp"
#include "utils/json_record.hpp"

namespace qivo::location {
namespace {

// Fills one element of the reply's `data` array. The braced list performs all five reads before
// the loop checks the first result, so a failure can leave `event` partly filled; the failure that
// comes first in the list is returned.
utils::Status ReadData(const nlohmann::json& json, const std::string& where, RemoteEvent& event) {
  for (auto read : {utils::ReadMember(json, "id", where, event.Id),
                    utils::ReadMember(json, "tipoevento", where, event.Tipoevento),
                    utils::ReadMember(json, "pktipoevento", where, event.Pktipoevento),
                    utils::ReadMember(json, "info1", where, event.Info1),
                    utils::ReadMember(json, "info2", where, event.Info2)}) {
    if (!read) return read;
  }
  return {};
}

// The reply must be a JSON object (or null, which leaves the record empty).
utils::Result<nlohmann::json> ParseObject(std::string_view body, std::string_view record) {
  auto json = utils::ParseJson(body);
  if (!json) return json.error();
  if (!json->is_object() && !json->is_null()) {
    return utils::JsonKindError(record, "un objeto", *json);
  }
  return json;
}

void AppendMember(std::string& out, std::string_view name, std::string_view value) {
  // A lone "{" has size 1, so the first member gets no comma; after `{"id":0` the text is longer
  // and the comma is written. `name` goes in unescaped and must need no escaping, while the quotes
  // around `value` are left to AppendJsonString.
  out += out.size() > 1 ? ",\"" : "\"";
  out += name;
  out += "\":";
  utils::AppendJsonString(out, value);
}

}  // namespace

utils::Result<EventGET> DecodeEventGET(std::string_view body) {
  auto json = ParseObject(body, "EventGET");
  if (!json) return json.error();
  EventGET reply;
  if (auto read = utils::ReadMember(*json, "sucursal", "", reply.Sucursal); !read) {
    return read.error();
  }
  // ReadData is handed over as the reader of the elements. An error here also drops the `sucursal`
  // already read, since only the error is returned.
  if (auto read = utils::ReadArrayMember(*json, "data", "", reply.Data, ReadData); !read) {
    return read.error();
  }
  return reply;
}

utils::Result<ApiKeyResponse> DecodeApiKeyResponse(std::string_view body) {
  auto json = ParseObject(body, "ApiKeyResponse");
  if (!json) return json.error();
  ApiKeyResponse reply;
  for (auto read : {utils::ReadMember(*json, "idubicacion", "", reply.IdUbicacion),
                    utils::ReadMember(*json, "nombre", "", reply.Nombre),
                    utils::ReadMember(*json, "desc", "", reply.Desc)}) {
    if (!read) return read.error();
  }
  return reply;
}

std::string EncodeEventPOST(const EventPOST& event) {
  // The id is written as a bare number; the members after it go through AppendJsonString.
  std::string out = "{\"id\":" + std::to_string(event.Id);
  AppendMember(out, "tipo", event.TipoMovimiento);
  AppendMember(out, "numuser", event.NumUser);
  AppendMember(out, "numalm", event.NumAlm);
  AppendMember(out, "pc", event.Pc);
  AppendMember(out, "info", event.Info);
  AppendMember(out, "pkinfo", event.PkInfo);
  AppendMember(out, "fecha", event.Fecha);
  AppendMember(out, "hora", event.Hora);
  out += '}';
  return out;
}

std::string EncodeApiKey(const ApiKey& apiKey) {
  std::string out = "{";
  AppendMember(out, "rfc", apiKey.RFC);
  AppendMember(out, "apikey", apiKey.ApiKey);
  out += '}';
  return out;
}

// A time that cannot be parsed ends the conversion with its error, before any record is built.
utils::Result<EventPOST> MakeEventPOST(const Event& event) {
  const EventXML& document = event.document;
  auto time = ParseEventTime(document.Time);
  if (!time) return time.error();
  // Hours 0 and 12 both leave remainder 0 and must show as 12. With minute 5, hour 0 gives
  // "12:05AM", hour 12 "12:05PM" and hour 13 "1:05PM": the hour is not padded, the minute is.
  const int hour12 = time->hour % 12 == 0 ? 12 : time->hour % 12;
  return EventPOST{
      .Id = 0,
      .TipoMovimiento = document.Type,
      .NumUser = document.Usr,
      .NumAlm = document.Loc,
      .Pc = document.Dev,
      .Info = event.bytes,
      .PkInfo = document.Src,
      .Fecha = fmt::format("{:04}-{:02}-{:02}", time->year, time->month, time->day),
      .Hora = fmt::format("{}:{:02}{}", hour12, time->minute, time->hour < 12 ? "AM" : "PM"),
  };
}

}  // namespace qivo::location
