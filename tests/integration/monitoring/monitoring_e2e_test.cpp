// The monitoring views of a running agent: metrics, health, the held event and the status page,
// read by outside tools (Prometheus's text parser, a headless browser) as a monitoring system and
// support staff would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <thread>
#include <tuple>

#include "integration/agent_road/agent_fixture.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace qivo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An event that MySQL refuses while the table "lineas" is missing.
const std::string kLineEvent =
    "<event dev=\"PC\" usr=\"1\" time=\"20240101120000\" loc=\"1\" ref=\"L\" type=\"ALTLIN\" "
    "src=\"L1\" version=\"1\"><action cmd=\"write\" tbl=\"lineas\"><dbf fld=\"NUMLIN\" "
    "val=\"L1\"></dbf><keys numlin=\"L1\"></keys><flds deslin=\"Herramienta\"></flds></action>"
    "</event>";

// The samples of the agent's metrics page as Prometheus's parser read them.
class Scrape {
 public:
  // Runs the parser as a separate process that fetches the page and writes JSON to a file. The
  // name is part of that file's name, so scrapes in one test need different names.
  Scrape(const AgentHarness& agent, const std::string& name) {
    const fs::path output = agent.folder() / ("scrape-" + name + ".json");
    ChildProcess parser("/usr/bin/python3",
                        {QIVO_READ_METRICS,
                         "http://127.0.0.1:" + std::to_string(agent.port()) + "/dovrel/v1/metrics"},
                        agent.folder(), output);
    const auto status = parser.WaitFor(60s);
    const std::string text = ReadFile(output);
    EXPECT_EQ(status, 0) << text;
    // Parsing without exceptions turns bad output into a discarded value, which the check below
    // reports together with the text.
    parsed_ = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(parsed_.is_discarded()) << text;
  }

  // The value of sample `name` whose labels include `labels`; NaN when there is none.
  [[nodiscard]] double Value(const std::string& name, const nlohmann::json& labels = {}) const {
    // Returns the first sample that fits. With no labels given nothing is compared, so the name
    // alone decides.
    for (const auto& sample : parsed_["samples"]) {
      if (sample["name"] != name) continue;
      bool match = true;
      for (const auto& [key, value] : labels.items())
        match = match && sample["labels"][key] == value;
      if (match) return sample["value"].get<double>();
    }
    // NaN compares false with every number, even itself, so a missing sample fails an expectation
    // of 0 instead of passing as one.
    return std::nan("");
  }
  [[nodiscard]] std::string Type(const std::string& family) const {
    // An unknown family gives an empty string, which matches no metric type.
    return parsed_["families"].value(family, "");
  }
  [[nodiscard]] const nlohmann::json& json() const { return parsed_; }

 private:
  nlohmann::json parsed_;
};

// A number of a location's status file, 0 while the file does not read (it is being written).
std::int64_t statusNumber(const AgentHarness& agent, const std::string& name, const char* pointer) {
  // Callers poll this while the agent rewrites the file, so an unreadable file or a missing number
  // counts as 0, meaning not there yet.
  const nlohmann::json status = agent.StatusFileOf(name);
  if (!status.is_object()) return 0;
  const nlohmann::json value =
      status.value(nlohmann::json::json_pointer(pointer), nlohmann::json());
  return value.is_number() ? value.get<std::int64_t>() : 0;
}

nlohmann::json local(const std::string& location) {
  return {{"location", location}, {"direction", "local"}};
}

int healthStatus(const AgentHarness& agent, nlohmann::json* body = nullptr) {
  auto reply = agent.Call("GET", "/dovrel/v1/health");
  // No reply gives 0, which is no HTTP status, so a caller that polls keeps trying while the agent
  // is still starting.
  if (!reply) return 0;
  if (body != nullptr) *body = nlohmann::json::parse(reply->body, nullptr, false);
  return reply->status;
}

TEST(MonitoringE2E, MetricsHealthAndTheHeldEventFollowAStreamThatIsHeldAndFreed) {
  AgentRoad road(TestMariaDb());
  // The low threshold lets the held event turn the health check to 503 within the ten seconds
  // allowed further down.
  road.Start({{"QIVOSYNC_HEALTH_THRESHOLD", "3"}});
  // The line event writes to this table, so it will be refused until the table is created again.
  road.Exec("DROP TABLE IF EXISTS lineas");
  const std::string name = road.name();
  nlohmann::json health;
  ASSERT_TRUE(WaitUntil([&] { return healthStatus(road, &health) == 200; }, 20s)) << health;
  EXPECT_EQ(health["locations"][0]["state"], "flowing");

  for (int i = 0; i < 3; ++i)
    ASSERT_GT(road.PostAccepted(ArticleEvent("M" + std::to_string(i))), 0);
  // The three good events must be sent before the bad one is posted; otherwise the sent count and
  // the queue depth below would depend on timing.
  ASSERT_TRUE(WaitUntil(
      [&] { return road.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE sent = 1") == "3"; }, 30s))
      << road.Console();
  const std::int64_t bad = road.PostAccepted(kLineEvent);
  // The failure id in the status file shows that the agent has tried the event and is holding it.
  ASSERT_TRUE(WaitUntil([&] { return statusNumber(road, name, "/sent/failure/id") == bad; }, 30s))
      << road.Console();

  const Scrape first(road, "first");
  std::this_thread::sleep_for(2s);
  const Scrape second(road, "second");
  // Both scrapes must show the same totals: 4 received, of which 3 applied and 1 failed. The
  // failed counter thus stays at 1 for as long as the event is held.
  for (const Scrape* scrape : {&first, &second}) {
    EXPECT_EQ(scrape->Value("qivosync_events_received_total", local(name)), 4) << scrape->json();
    EXPECT_EQ(scrape->Value("qivosync_events_applied_total", local(name)), 3);
    EXPECT_EQ(scrape->Value("qivosync_events_failed_total", local(name)), 1);
    EXPECT_EQ(scrape->Value("qivosync_events_sent_total", {{"location", name}}), 3);
    // The three sent events have left the queue, so the held one is all that remains.
    EXPECT_EQ(scrape->Value("qivosync_queue_depth", {{"location", name}}), 1);
    EXPECT_EQ(scrape->Value("qivosync_held_event_id", local(name)), bad);
    EXPECT_EQ(
        scrape->Value("qivosync_held_event_id", {{"location", name}, {"direction", "remote"}}), 0);
    // In seconds since 1970, 1.7e9 falls in November 2023, so an unset time of 0 does not pass.
    EXPECT_GT(scrape->Value("qivosync_last_success_timestamp_seconds", local(name)), 1.7e9);
    EXPECT_GE(
        scrape->Value("qivosync_mysql_statement_duration_seconds_count", {{"location", name}}), 4);
    // Histogram buckets are cumulative, so the one without an upper limit has to hold every
    // observation and equal the count.
    EXPECT_EQ(
        scrape->Value("qivosync_mysql_statement_duration_seconds_bucket",
                      {{"location", name}, {"le", "+Inf"}}),
        scrape->Value("qivosync_mysql_statement_duration_seconds_count", {{"location", name}}));
    EXPECT_GT(scrape->Value("process_resident_memory_bytes"), 1e6);
    EXPECT_GT(scrape->Value("process_open_fds"), 3);
  }
  // The parser names a counter's family without the _total that its samples carry.
  EXPECT_EQ(first.Type("qivosync_events_received"), "counter");
  EXPECT_EQ(first.Type("qivosync_mysql_statement_duration_seconds"), "histogram");
  EXPECT_EQ(first.Type("qivosync_queue_depth"), "gauge");
  // The held event and the queue behind it grow older between the scrapes.
  const double heldAge = first.Value("qivosync_held_event_age_seconds", local(name));
  EXPECT_GE(heldAge, 0);
  // The scrapes are at least two seconds apart; asking for 1.5 leaves room for rounding and for
  // the moment at which the ages are taken.
  EXPECT_GE(second.Value("qivosync_held_event_age_seconds", local(name)), heldAge + 1.5);
  EXPECT_GE(second.Value("qivosync_queue_oldest_age_seconds", {{"location", name}}),
            first.Value("qivosync_queue_oldest_age_seconds", {{"location", name}}) + 1.5);
  // Locations are named, never identified by their api key.
  EXPECT_EQ(first.json().dump().find(kAgentApiKey), std::string::npos);

  // Held past the threshold: unhealthy, with the reason.
  ASSERT_TRUE(WaitUntil([&] { return healthStatus(road, &health) == 503; }, 10s)) << health;
  ASSERT_EQ(health["reasons"].size(), 1u) << health;
  EXPECT_EQ(health["reasons"][0]["location"], name);
  EXPECT_EQ(health["reasons"][0]["reason"], "held");
  EXPECT_EQ(health["reasons"][0]["id"], bad);
  EXPECT_EQ(health["locations"][0]["state"], "held");

  auto held = road.Call("GET", std::string("/dovrel/v1/locations/") + kAgentApiKey + "/held");
  ASSERT_TRUE(held);
  ASSERT_EQ(held->status, 200) << held->body;
  const auto heldBody = nlohmann::json::parse(held->body);
  EXPECT_EQ(heldBody["name"], name);
  EXPECT_EQ(heldBody["local"]["id"], bad);
  // The document is returned exactly as it was posted, so support can see what was refused.
  EXPECT_EQ(heldBody["local"]["document"], kLineEvent);
  EXPECT_EQ(heldBody["local"]["error"],
            "MYSQL: Error 1146 (42S02): Table '" + name +
                ".lineas' doesn't exist eventID: " + std::to_string(bad));
  // Nothing is held in the remote direction, and that is shown as null rather than as an empty
  // record.
  EXPECT_TRUE(heldBody["remote"].is_null()) << heldBody;
  auto unknown = road.Call("GET", "/dovrel/v1/locations/no-such-key/held");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, R"({"msg":"Ubicacion no existe"})");

  // Freed: the next pass applies it and the check is healthy again.
  road.Exec(
      "CREATE TABLE lineas (numlin CHAR(4) NOT NULL PRIMARY KEY, deslin VARCHAR(40) NOT NULL "
      "DEFAULT '')");
  ASSERT_TRUE(WaitUntil([&] { return healthStatus(road, &health) == 200; }, 30s)) << health;
  EXPECT_TRUE(health["reasons"].empty());
  const Scrape after(road, "after");
  // The held event moves from waiting to applied, which makes 4, and the gauges for what is held
  // fall back to 0.
  EXPECT_EQ(after.Value("qivosync_events_applied_total", local(name)), 4);
  EXPECT_EQ(after.Value("qivosync_held_event_id", local(name)), 0);
  EXPECT_EQ(after.Value("qivosync_held_event_age_seconds", local(name)), 0);
  EXPECT_EQ(after.Value("qivosync_queue_depth", {{"location", name}}), 0);
  held = road.Call("GET", std::string("/dovrel/v1/locations/") + kAgentApiKey + "/held");
  ASSERT_TRUE(held);
  // The whole body is compared as text, so the order of the keys matters too.
  EXPECT_EQ(held->body, R"({"local":null,"name":")" + name + R"(","remote":null})");
}

// Headless Chromium as support staff's browser: a profile of its own, nothing fetched from
// outside. Returns what it printed (the DOM with --dump-dom) and its exit status.
std::pair<int, std::string> chromium(const fs::path& folder, const std::string& run,
                                     const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + (folder / ("profile-" + run)).string()};
  // Chromium does not start as root without it; for any other user the sandbox stays on.
  if (::geteuid() == 0) all.push_back("--no-sandbox");
  all.insert(all.end(), arguments.begin(), arguments.end());
  const fs::path output = folder / ("chromium-" + run + ".txt");
  ChildProcess browser("/usr/bin/chromium", all, folder, output);
  const auto status = browser.WaitFor(90s);
  return {status.value_or(-1), ReadFile(output)};
}

TEST(MonitoringE2E, TheStatusPageShowsEachLocationInABrowser) {
  AgentHarness agent(TestMariaDb());
  const std::string flowing = UniqueDatabaseName("obs");
  const std::string held = UniqueDatabaseName("obs");
  agent.ConfigureDemoSites({{flowing, "demo-sucursal-centro"}, {held, "demo-sucursal-norte"}});
  agent.Start();
  ASSERT_TRUE(agent.Database(held).Exec("DROP TABLE IF EXISTS lineas"));
  auto posted = agent.PostEvent("demo-sucursal-centro", ArticleEvent("P1"));
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 201);
  // The error names the table with characters the page must escape.
  posted = agent.PostEvent("demo-sucursal-norte", kLineEvent);
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 201);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return statusNumber(agent, held, "/sent/failure/id") != 0 &&
               statusNumber(agent, flowing, "/sent/success/id") != 0;
      },
      30s))
      << agent.Console();

  const std::string url = "http://127.0.0.1:" + std::to_string(agent.port()) + "/dovrel/v1/status/";
  const auto [domStatus, dom] = chromium(agent.folder(), "dom", {"--dump-dom", url});
  ASSERT_EQ(domStatus, 0) << dom;
  // Rows in name order, each with its state.
  const auto flowingRow =
      dom.find("<td class=\"name\">" + flowing + "<br><small>demo…ntro</small>");
  const auto heldRow = dom.find("<td class=\"name\">" + held + "<br><small>demo…orte</small>");
  ASSERT_NE(flowingRow, std::string::npos) << dom;
  ASSERT_NE(heldRow, std::string::npos) << dom;
  EXPECT_NE(dom.find("<tr id=\"location-1\" class=\"flowing\">"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<tr id=\"location-2\" class=\"held\">"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<td class=\"state\">detenida</td>"), std::string::npos);
  EXPECT_NE(dom.find("Table '" + held + ".lineas' doesn't exist eventID: "), std::string::npos)
      << dom;
  // Only the addresses of the held event's forms carry the key; no text shows it.
  EXPECT_EQ(std::regex_replace(dom, std::regex(R"( action="[^"]*")"), "").find("sucursal"),
            std::string::npos)
      << "an api key shows on the page";
  // The flowing location's chart has the event it applied.
  EXPECT_NE(dom.find("aria-label=\"1 eventos en la ultima hora\""), std::string::npos) << dom;

  const fs::path screenshot = fs::path(QIVO_SCREENSHOT_DIR) / "status-page.png";
  fs::remove(screenshot);
  const auto [shotStatus, shotOutput] = chromium(
      agent.folder(), "screenshot",
      {"--hide-scrollbars", "--window-size=1280,480", "--screenshot=" + screenshot.string(), url});
  EXPECT_EQ(shotStatus, 0) << shotOutput;
  ASSERT_TRUE(fs::exists(screenshot)) << shotOutput;
  EXPECT_EQ(ReadFile(screenshot).substr(0, 8), "\x89PNG\r\n\x1a\n");

  auto page = agent.Call("GET", "/dovrel/v1/status/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

// A plugin whose handshake is bad ends the start-up (the locations after it are not started),
// and the agent serves. Neither location runs: both are reasons of the health check and rows of
// the status page, never "all locations synchronise".
TEST(MonitoringE2E, ConfiguredLocationsThatNeverStartedAreReasonsAndRows) {
  AgentHarness agent(TestMariaDb());
  const fs::path badPlugin = agent.folder() / "plugin-malo.sh";
  WriteFile(badPlugin, "#!/bin/sh\necho esto-no-es-un-saludo\nexec sleep 600\n");
  fs::permissions(badPlugin, fs::perms::owner_all);
  const std::string first = UniqueDatabaseName("obs");
  const std::string second = UniqueDatabaseName("obs");
  nlohmann::json cias = nlohmann::json::array();
  for (const auto& [name, key, plugin] :
       {std::tuple{first, "demo-sucursal-centro", badPlugin.string()},
        std::tuple{second, "demo-sucursal-norte", std::string()}}) {
    const fs::path dbf = agent.folder() / ("dbf-" + name);
    fs::create_directories(dbf);
    PlaceMonthTables(dbf);
    agent.MakeDemoTables(dbf);
    cias.push_back(CiaEntry(name, dbf, agent.sim().Url(), key, plugin));
  }
  agent.Configure(cias);
  agent.Start();

  nlohmann::json health;
  EXPECT_EQ(healthStatus(agent, &health), 503) << health.dump();
  EXPECT_EQ(health["msg"], "Hay ubicaciones que no sincronizan");
  const auto holds = [](const nlohmann::json& list, const nlohmann::json& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  };
  for (const auto& name : {first, second}) {
    const nlohmann::json reason = {{"location", name}, {"reason", "not_running"}};
    const nlohmann::json state = {{"name", name}, {"state", "not_running"}};
    EXPECT_TRUE(holds(health["reasons"], reason)) << health.dump();
    EXPECT_TRUE(holds(health["locations"], state)) << health.dump();
  }
  auto page = agent.Call("GET", "/dovrel/v1/status/");
  ASSERT_TRUE(page);
  EXPECT_EQ(Occurrences(page->body, "class=\"not_running\""), 2u) << page->body;
  EXPECT_NE(page->body.find("<td class=\"name\">" + second + "<br>"), std::string::npos);
  EXPECT_NE(page->body.find("no iniciada"), std::string::npos);
}

}  // namespace
}  // namespace qivo::testing
