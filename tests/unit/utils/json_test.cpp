/*
 * Checks the JSON text the encoder writes: compact or indented, with keys in byte order, so
 * capitals come before small letters. Most tests parse a literal and encode it again, so escapes
 * are decoded first and then chosen anew by the encoder.
 */
#include "utils/json.hpp"

#include <gtest/gtest.h>

namespace qivo::utils {
namespace {

TEST(EncodeJson, CompactSortedAndEscaped) {
  const auto value = nlohmann::json::parse(
      R"({"zeta":1,"Alpha":"<b>&</b>","msg":"línea\n\"dos\"\t\u0001","b":[true,null,1.5,-3],"e":{}})");
  EXPECT_EQ(EncodeJson(value),
            R"({"Alpha":"\u003cb\u003e\u0026\u003c/b\u003e","b":[true,null,1.5,-3],"e":{},)"
            R"("msg":"línea\n\"dos\"\t\u0001","zeta":1})");
}

TEST(EncodeJson, IndentedLayoutHasNoTrailingNewline) {
  const auto value = nlohmann::json::parse(
      R"({"portsrv":"48802","cias":[],"mysql":{"user":"sync","host":"localhost"},"list":[{"a":1}]})");
  EXPECT_EQ(EncodeJson(value, JsonLayout::Indented),
            "{\n"
            "  \"cias\": [],\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"a\": 1\n"
            "    }\n"
            "  ],\n"
            "  \"mysql\": {\n"
            "    \"host\": \"localhost\",\n"
            "    \"user\": \"sync\"\n"
            "  },\n"
            "  \"portsrv\": \"48802\"\n"
            "}");
}

TEST(EncodeJson, NumbersKeepTheirReadForm) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The largest unsigned 64-bit integer must survive digit for digit, which a detour through
  // double would break. A whole double loses its .0, and exponents carry a sign but no padding
  // zero: 1e+21, 1e-7.
  const Case cases[] = {
      {"48802", "48802"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.5", "1.5"},
      {"100000.0", "100000"},
      {"0.1", "0.1"},
      {"1e21", "1e+21"},
      {"1e-7", "1e-7"},
      {"0.000001", "0.000001"},
      {"123456789.125", "123456789.125"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeJson(nlohmann::json::parse(c.in)), c.out) << c.in;
}

TEST(EncodeJson, InvalidUtf8AndLineSeparators) {
  std::string out;
  AppendJsonString(out, std::string("a\xff"
                                    "b\xe2\x80\xa8"
                                    "c\xc3",
                                    8));
  EXPECT_EQ(out, "\"a\\ufffdb\\u2028c\\ufffd\"");
}

}  // namespace
}  // namespace qivo::utils
