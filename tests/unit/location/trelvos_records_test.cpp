#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "location/trelvos.hpp"
#include "platform/http_client.hpp"
#include "support/read_event.hpp"

namespace qivo::location {
namespace {

std::string Document(const std::string& time) {
  return R"(<event dev="PC1" usr="7" time=")" + time +
         R"(" loc="3" ref="R1" type="ACTEXIST" src="A100" version="1"><action cmd="write" )"
         R"(tbl="arts"><keys numart="A100"></keys></action></event>)";
}

TEST(MakeEventPOST, FillsEveryMemberFromTheDocument) {
  const std::string document = Document("20190826213100");
  auto post = MakeEventPOST(testing::ReadTestEvent(document));
  ASSERT_TRUE(post.has_value()) << post.error().message();
  EXPECT_EQ(*post, (EventPOST{.Id = 0,
                              .TipoMovimiento = "ACTEXIST",
                              .NumUser = "7",
                              .NumAlm = "3",
                              .Pc = "PC1",
                              .Info = document,
                              .PkInfo = "A100",
                              .Fecha = "2019-08-26",
                              .Hora = "9:31PM"}));
}

TEST(MakeEventPOST, WritesTheTimeOnATwelveHourClock) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"20190826000500", "12:05AM"}, {"20190826003059", "12:30AM"}, {"20190826010000", "1:00AM"},
      {"20190826115959", "11:59AM"}, {"20190826120000", "12:00PM"}, {"20190826130700", "1:07PM"},
      {"20190826213100", "9:31PM"},  {"20190826235900", "11:59PM"},
  };
  for (const auto& [time, hora] : cases) {
    auto post = MakeEventPOST(testing::ReadTestEvent(Document(time)));
    ASSERT_TRUE(post.has_value()) << time;
    EXPECT_EQ(post->Hora, hora) << time;
    EXPECT_EQ(post->Fecha, "2019-08-26") << time;
  }
}

TEST(MakeEventPOST, RefusesDocumentsItCannotSend) {
  auto shortTime = MakeEventPOST(testing::ReadTestEvent(Document("201908262131")));
  ASSERT_FALSE(shortTime.has_value());
  EXPECT_EQ(shortTime.error().message(),
            "la hora del evento \"201908262131\" no tiene la forma AAAAMMDDhhmmss (14 digitos)");
  // A document that does not read never becomes an event to send.
  auto notXml = ReadEvent("<evento/>");
  ASSERT_FALSE(notXml.has_value());
  EXPECT_EQ(notXml.error().message(),
            "XML no valido (linea 1, columna 1): se esperaba el elemento <event> y se encontro "
            "<evento>");
}

TEST(EncodeEventPOST, WritesMembersInProtocolOrderWithMarkupEscaped) {
  const EventPOST post{.Id = 0,
                       .TipoMovimiento = "VENTA",
                       .NumUser = "7",
                       .NumAlm = "3",
                       .Pc = "PC\"1",
                       .Info = R"(<event a="1&2"/>)",
                       .PkInfo = "",
                       .Fecha = "2019-08-26",
                       .Hora = "12:05AM"};
  EXPECT_EQ(EncodeEventPOST(post),
            R"({"id":0,"tipo":"VENTA","numuser":"7","numalm":"3","pc":"PC\"1",)"
            R"("info":"\u003cevent a=\"1\u00262\"/\u003e","pkinfo":"","fecha":"2019-08-26",)"
            R"("hora":"12:05AM"})");
  EXPECT_EQ(EncodeApiKey(ApiKey{.RFC = "ABC", .ApiKey = "k<1>"}),
            R"({"rfc":"ABC","apikey":"k\u003c1\u003e"})");
}

TEST(DecodeEventGET, ReadsMembersWithoutRegardToCase) {
  auto reply = DecodeEventGET(
      R"({"Sucursal":"Norte","DATA":[{"Id":10,"tipoEvento":"VENTA","pktipoevento":"x",)"
      R"("info1":"\u003cevent/\u003e","info2":"","otro":[1]},null,{"id":12}],"extra":1})");
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->Sucursal, "Norte");
  ASSERT_EQ(reply->Data.size(), 3u);
  EXPECT_EQ(reply->Data[0], (RemoteEvent{10, "VENTA", "x", "<event/>", ""}));
  EXPECT_EQ(reply->Data[1], RemoteEvent{});
  EXPECT_EQ(reply->Data[2].Id, 12);
  auto empty = DecodeEventGET(R"({"sucursal":"Norte","data":[]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->Data.empty());
}

TEST(DecodeEventGET, RefusesBodiesThatAreNotTheRecord) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<html>oops</html>",
       "json: parse error at line 1, column 1: syntax error while parsing value - invalid "
       "literal; last read: '<'"},
      {"",
       "json: parse error at line 1, column 1: syntax error while parsing value - unexpected "
       "end of input; expected '[', '{', or a literal"},
      {"[]", "json: EventGET: se espera un objeto, se encontro array"},
      {R"({"data":{"id":1}})", "json: data: se espera una lista, se encontro object"},
      {R"({"data":[{"id":"10"}]})",
       "json: data[0].id: se espera un entero de 64 bits, se "
       "encontro string"},
      {R"({"data":[{"id":10.5}]})",
       "json: data[0].id: se espera un entero de 64 bits, se "
       "encontro el numero 10.5"},
      {R"({"data":[{"id":1,"info1":5}]})",
       "json: data[0].info1: se espera un texto, se encontro "
       "el numero 5"},
  };
  for (const auto& [body, message] : cases) {
    auto reply = DecodeEventGET(body);
    ASSERT_FALSE(reply.has_value()) << body;
    EXPECT_EQ(reply.error().message(), message) << body;
  }
}

TEST(DecodeApiKeyResponse, ReadsTheAnswerOfTheKeyCheck) {
  auto answer = DecodeApiKeyResponse(R"({"IdUbicacion":-7,"nombre":"Centro","desc":"d","x":1})");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->IdUbicacion, -7);
  EXPECT_EQ(answer->Nombre, "Centro");
  EXPECT_EQ(answer->Desc, "d");
  EXPECT_FALSE(DecodeApiKeyResponse(R"({"idubicacion":"7"})").has_value());
  EXPECT_FALSE(DecodeApiKeyResponse("ok").has_value());
}

TEST(UrlOrigin, KeepsSchemeHostAndPortOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://trelvos.example.com:8443/base/", "https://trelvos.example.com:8443"},
      {"http://user:secreto@127.0.0.1:9000/x?y=1#z", "http://127.0.0.1:9000"},
      {"https://trelvos.example.com", "https://trelvos.example.com"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"HTTP://Host.Example.com/", "http://Host.Example.com"},
  };
  for (const auto& [url, origin] : cases) {
    auto got = platform::UrlOrigin(url);
    ASSERT_TRUE(got.has_value()) << url << ": " << got.error().message();
    EXPECT_EQ(*got, origin) << url;
  }
  for (const char* bad : {"", "trelvos.example.com", "127.0.0.1:8080", "http://[::1",
                          "http://host:99999", "http://exa mple.com", "://host"}) {
    EXPECT_FALSE(platform::UrlOrigin(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace qivo::location
