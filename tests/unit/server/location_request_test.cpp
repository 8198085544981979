#include "server/location_request.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qivo::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(LocationRequest, MembersMatchWithoutRegardToCaseAndOthersAreIgnored) {
  auto read = ParseLocationRequest(
      R"({"RFC":"ABC010101AB1","DirDbf":"C:\\datos","APIKEY":"k1","apiHost":"https://t","extra":[1]})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->RFC, "ABC010101AB1");
  EXPECT_EQ(read->DirDBF, "C:\\datos");
  EXPECT_EQ(read->ApiKey, "k1");
  EXPECT_EQ(read->ApiHost, "https://t");

  // A member that is null and a member that is absent both read as the empty string, so the parser
  // alone does not tell a caller which one was sent.
  auto sparse = ParseLocationRequest(R"({"apikey":"k1","rfc":null})");
  ASSERT_TRUE(sparse);
  EXPECT_EQ(sparse->RFC, "");
  EXPECT_EQ(sparse->DirDBF, "");
}

TEST(LocationRequest, BodiesThatAreNotARequestAreRefusedWithoutQuotingThem) {
  using namespace std::string_literals;
  // The JSON reader would stop at a NUL byte and take what comes before it for the whole body.
  const std::string nul = "{\"apikey\":\"a\"}\0{\"apikey\":\"s3cret\"}"s;
  for (const std::string& body :
       {R"({"apikey":98765})"s, R"({"apikey":["s3cret"]})"s, R"(["s3cret"])"s, "null"s,
        R"("s3cret")"s, R"({"apikey":"s3cret")"s, ""s, nul}) {
    auto read = ParseLocationRequest(body);
    ASSERT_FALSE(read) << body;
    EXPECT_THAT(read.error().message(), Not(HasSubstr("98765"))) << body;
    EXPECT_THAT(read.error().message(), Not(HasSubstr("s3cret"))) << body;
  }
}

TEST(LocationRequest, ConsoleFormHidesEveryApiKeyValue) {
  struct Case {
    std::string body;
    std::string shown;
  };
  // A string value keeps its quotes and has its inside masked, while other values are masked
  // whole: 98765 gives five asterisks, and the array gives 19, one for each of its characters,
  // brackets and inner quotes included. The text "apikey" standing as a value is left alone.
  const Case cases[] = {
      {R"({"rfc":"ABC","apikey":"s3cret","dirdbf":"/d"})",
       R"({"rfc":"ABC","apikey":"******","dirdbf":"/d"})"},
      // Layout kept; the key name matched without regard to case and through escapes; one
      // asterisk per character, escapes and multi-byte characters included.
      {"{\n  \"ApiKey\" : \"\xc3\xb1u\\\"x\",\n  \"rfc\": \"apikey\"\n}",
       "{\n  \"ApiKey\" : \"****\",\n  \"rfc\": \"apikey\"\n}"},
      {R"({"api\u004Bey":"s3cret"})", R"({"api\u004Bey":"******"})"},
      {R"({"a":{"apikey":98765},"apikey":["s3",{"x":"cret"}]})",
       R"({"a":{"apikey":*****},"apikey":*******************})"},
      {R"({"rfc":"ABC"})", R"({"rfc":"ABC"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskApiKeys(c.body), c.shown) << c.body;

  // Not JSON: a key in it cannot be found for sure, so nothing of it is shown.
  using namespace std::string_literals;
  // The s suffix keeps the bytes after a NUL, so size() counts them: the two bodies are 20 and 37
  // bytes long, and that count is what the replacement text must report.
  for (const std::string& body :
       {R"({"apikey":"s3cret",})"s, "4\0\0{\"apikey\":s3cret\"\xff\"apikey\":\"s3cret"s}) {
    const std::string broken = MaskApiKeys(body);
    EXPECT_THAT(broken, Not(HasSubstr("s3cret")));
    EXPECT_THAT(broken, HasSubstr(std::to_string(body.size()) + " bytes"));
  }
}

TEST(LocationRequest, OnlyAnRfcInTheShapeOfATaxIdIsAccepted) {
  // The shape is three or four letters, with & and Ñ counted as letters, then six digits, then
  // three letters or digits. The literals are split after \x91 and \xb1 because a hex escape would
  // otherwise swallow the A or c that follows.
  for (const char* rfc : {"ABC010101AB1", "abcd010101ab1", "DeM010101Ab1", "A&C010101AB1",
                          "\xc3\x91"
                          "AB010101AB1",
                          "ab\xc3\xb1"
                          "c010101123",
                          "XAXX010101000"}) {
    EXPECT_TRUE(CheckRFC(rfc)) << rfc;
  }
  // Near misses, such as two or five leading letters, a letter among the digits, or a blank or
  // newline at the end. The characters / and ` sit just before 0 and a in ASCII, which catches a
  // range check that is off by one. The bytes \xd9\xa0 are a digit zero outside ASCII.
  for (const char* rfc : {"", "ABC", "../../evil", "ABC010101AB", "ABCDE010101AB1", "AB0010101AB1",
                          "ABC01010AAB1", "ABC010101AB/", "ABC/10101AB1",
                          "ABC010101A\xc3\x91"
                          "1",
                          "ABC010101AB1 ", "AB C10101AB1", "ABC010101`B1", "ABC010101AB1\n",
                          "\xc3\xa9"
                          "BC010101AB1",
                          "ABC\xd9\xa0"
                          "10101AB1"}) {
    auto checked = CheckRFC(rfc);
    ASSERT_FALSE(checked) << rfc;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(checked.error().message().rfind("el RFC \"", 0), 0u) << checked.error().message();
  }
}

TEST(LocationRequest, NameIsTheLowerCaseRfcAndTheLocationNumber) {
  EXPECT_EQ(LocationName("ABC", 7), "abc_7");
  EXPECT_EQ(LocationName("DeM010101Ab1", -3), "dem010101ab1_-3");
  // Ñ is a letter like any other: "Ñ..." and "ñ..." name one location, one database.
  EXPECT_EQ(LocationName("\xC3\x91"
                         "AB010101AB1",
                         7),
            "\xC3\xB1"
            "ab010101ab1_7");
  EXPECT_EQ(LocationName("\xC3\xB1"
                         "AB010101AB1",
                         7),
            "\xC3\xB1"
            "ab010101ab1_7");
  EXPECT_EQ(LocationName("M&\xC3\x91"
                         "010101AB1",
                         1),
            "m&\xC3\xB1"
            "010101ab1_1");
}

TEST(LocationRequest, CheckAddressDropsTrailingSlashesAndNeedsAnHttpAddress) {
  const std::pair<std::string, std::string> good[] = {
      {"http://127.0.0.1:8099", "http://127.0.0.1:8099/sync/api/v2/sync/apikeyvalid"},
      {"http://127.0.0.1:8099///", "http://127.0.0.1:8099/sync/api/v2/sync/apikeyvalid"},
      {"HTTPS://trelvos.example/base/",
       "HTTPS://trelvos.example/base/sync/api/v2/sync/apikeyvalid"},
  };
  // The scheme is matched without regard to case but kept as written, and a base path stays in
  // front of the fixed route.
  for (const auto& [host, address] : good) {
    auto formed = ApiKeyValidAddress(host);
    ASSERT_TRUE(formed) << host << ": " << formed.error().message();
    EXPECT_EQ(*formed, address);
  }
  for (const char* host : {"", "/", "trelvos.example:8080", "ftp://trelvos.example", "http://",
                           "http:/x", "http://a b", "::"}) {
    auto formed = ApiKeyValidAddress(host);
    // The message is evaluated only when the expectation fails, which is exactly when there is an
    // address to dereference.
    EXPECT_FALSE(formed) << host << " -> " << *formed;
    if (!formed) {
      EXPECT_THAT(formed.error().message(), HasSubstr("apihost")) << host;
    }
  }
}

}  // namespace
}  // namespace qivo::server
