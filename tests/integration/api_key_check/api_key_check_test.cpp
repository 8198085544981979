/*
 * Calls requestApiKey over real HTTP and checks either the parsed answer or the status and body it
 * leaves in the Response. Before each test the fixture moves to a temporary folder, registers one
 * site with the simulator and starts it; the requests name that site, and only the host they are
 * sent to changes. Failures come from faults set on the simulator and from a second local server
 * that breaks off its reply.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "server/locations.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"
#include "trelvos_sim.hpp"

namespace qivo::server {
namespace {

using namespace std::chrono_literals;
using qivo::testing::FreePort;

class ApiKeyCheck : public ::testing::Test {
 protected:
  ApiKeyCheck() : cwd_(temp_.path()) {
    // The relative path lands in the temporary folder because cwd_ is initialised before the
    // constructor body runs.
    std::filesystem::create_directory("logs");
    sim_.AddSite({"k1", "c", "ABC010101AB1", 7, "Sucursal", ""});
    auto port = sim_.Start();
    // A throw stops the test here, since gtest's ASSERT macros cannot be used in a constructor.
    if (!port) throw std::runtime_error(port.error().message());
  }
  ~ApiKeyCheck() override { sim_.Stop(); }

  LocationRequest Request(const std::string& apiHost) const {
    return {"ABC010101AB1", "/dbf", "k1", apiHost};
  }

  qivo::testing::TempFolder temp_;
  qivo::testing::WorkingFolder cwd_;
  trelvossim::TrelvosSim sim_;
};

TEST_F(ApiKeyCheck, AnswersWithTheLocationNumber) {
  platform::HttpClient client;
  Response response;
  // The host ends in a slash here and has none in the other test, so both forms are covered.
  auto answer = requestApiKey(Request(sim_.Url() + "/"), client, response);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->IdUbicacion, 7);
  EXPECT_EQ(LocationName("ABC010101AB1", answer->IdUbicacion), "abc010101ab1_7");
}

TEST_F(ApiKeyCheck, ExchangesThatFailAreToldApartByWhetherAReplyHadBegun) {
  // A reply whose body stops short of its announced length.
  httplib::Server cut;
  cut.Post(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "application/json",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               // The first call sends 9 of the 100 announced bytes; the second, at
                               // offset 9, returns false and ends the reply there.
                               if (offset > 0) return false;
                               sink.write("{\"idubica", 9);
                               return true;
                             });
  });
  const int cutPort = cut.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { cut.listen_after_bind(); });
  ASSERT_TRUE(qivo::testing::WaitUntil([&] { return cut.is_running(); }, 5s));

  sim_.SetFault(trelvossim::Route::ApiKeyValid, trelvossim::Delay(3s));
  struct Case {
    std::string what;
    std::string apiHost;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"body cut short", "http://127.0.0.1:" + std::to_string(cutPort), 500,
       R"({"msg":"Problemas al leer el body"})"},
      {"no reply in time", sim_.Url(), 400, R"({"msg":"No hay conectividad con TRELVOS"})"},
  };
  // The 300 ms limit runs out well before the simulator's 3 s delay.
  platform::HttpClient client(300ms);
  for (const Case& c : cases) {
    Response response;
    auto answer = requestApiKey(Request(c.apiHost), client, response);
    EXPECT_FALSE(answer) << c.what;
    EXPECT_EQ(response.status, c.status) << c.what;
    EXPECT_EQ(response.body, c.body) << c.what;
  }
  sim_.ClearFaults();

  // A redirect to an address that does not answer is no reply at all.
  sim_.SetFault(trelvossim::Route::ApiKeyValid,
                trelvossim::Redirect(307, "http://127.0.0.1:" + std::to_string(FreePort()) + "/x"));
  Response redirected;
  EXPECT_FALSE(requestApiKey(Request(sim_.Url()), client, redirected));
  EXPECT_EQ(redirected.status, 400);
  EXPECT_EQ(redirected.body, R"({"msg":"No hay conectividad con TRELVOS"})");

  // The server must stop first, or join would wait forever on its listening loop.
  cut.stop();
  serving.join();
}

}  // namespace
}  // namespace qivo::server
