// A held event as support staff meet it: the health check that says so before the threshold,
// the routes that retry or skip it, and the status page that shows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "integration/agent_road/agent_fixture.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace qivo::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

// An event that MySQL refuses while the table "lineas" is missing.
const std::string kLineEvent =
    "<event dev=\"PC\" usr=\"1\" time=\"20240101120000\" loc=\"1\" ref=\"L\" type=\"ALTLIN\" "
    "src=\"L1\" version=\"1\"><action cmd=\"write\" tbl=\"lineas\"><dbf fld=\"NUMLIN\" "
    "val=\"L1\"></dbf><keys numlin=\"L1\"></keys><flds deslin=\"Herramienta\"></flds></action>"
    "</event>";

// Gives back the parsed reply and puts the HTTP code in `status`. With no reply the code is 0 and
// the body null; text that is not JSON yields a discarded value, since the parser is told not to
// throw.
nlohmann::json health(const AgentHarness& agent, int* status) {
  auto reply = agent.Call("GET", "/dovrel/v1/health");
  *status = reply ? reply->status : 0;
  return reply ? nlohmann::json::parse(reply->body, nullptr, false) : nlohmann::json();
}

// A held stream is only a warning at first: the check keeps answering 200 with empty `reasons`,
// and the held event shows up under `warnings` and in the location's state.
TEST(HeldE2E, HealthSaysAStreamIsHeldBeforeTheThresholdPasses) {
  AgentRoad road(TestMariaDb());
  road.Start();
  // Dropped after the start and before the post, so the event is accepted into the queue but fails
  // when it is applied.
  road.Exec("DROP TABLE IF EXISTS lineas");
  const std::int64_t bad = road.PostAccepted(kLineEvent);
  int status = 0;
  nlohmann::json body;
  // The lambda fills the outer `body` and `status`, so the expectations below look at the very
  // reply that ended the wait, not at a later one.
  ASSERT_TRUE(WaitUntil(
      [&] {
        body = health(road, &status);
        return !body.value("warnings", nlohmann::json::array()).empty();
      },
      30s))
      << body << road.Console();
  EXPECT_EQ(status, 200) << body;
  EXPECT_EQ(body["msg"], "Hay eventos detenidos");
  EXPECT_TRUE(body["reasons"].empty()) << body;
  ASSERT_EQ(body["warnings"].size(), 1u) << body;
  const nlohmann::json& warning = body["warnings"][0];
  EXPECT_EQ(warning["location"], road.name());
  EXPECT_EQ(warning["reason"], "held");
  EXPECT_EQ(warning["direction"], "local");
  EXPECT_EQ(warning["id"], bad);
  EXPECT_EQ(body["locations"][0]["state"], "held");
}

// A status of 0 with a null body means that no reply came, which fails a check for any real HTTP
// code.
struct Answer {
  int status = 0;
  nlohmann::json body;
};

// An operator's action on a held event, as curl sends it.
Answer act(const AgentHarness& agent, const std::string& direction, std::int64_t id,
           const std::string& action, const httplib::Headers& headers = {},
           const std::string& contentType = "application/json") {
  // For direction "local", id 7 and action "skip" the path ends in "/held/local/7/skip". The body
  // is an empty JSON object, so the tests vary just the headers and the content type.
  auto reply = agent.Call("POST",
                          std::string("/dovrel/v1/locations/") + kAgentApiKey + "/held/" +
                              direction + "/" + std::to_string(id) + "/" + action,
                          "{}", headers, contentType);
  if (!reply) return {};
  return {reply->status, nlohmann::json::parse(reply->body, nullptr, false)};
}

// The value of a sample line of the metrics page ("name{labels} value"); -1 when missing.
double metric(const AgentHarness& agent, const std::string& line) {
  auto reply = agent.Call("GET", "/dovrel/v1/metrics");
  if (!reply) return -1;
  // The space added to `line` makes the match end where the value begins, so a name or label set
  // that merely starts the same way is not taken for this one.
  const auto at = reply->body.find(line + " ");
  if (at == std::string::npos) return -1;
  // `at + line.size() + 1` is the first character after that space; `stod` reads the number there
  // and stops at the end of the line.
  return std::stod(reply->body.substr(at + line.size() + 1));
}

// A number of the location's status file; 0 while it does not read.
std::int64_t statusId(const AgentRoad& road, const char* pointer) {
  // `pointer` is a JSON pointer such as "/sent/failure/id". A path that does not resolve, or a
  // value that is not a number, also gives 0, so callers wait for a specific id and not just for
  // an answer.
  const nlohmann::json status = road.StatusFileOf(road.name());
  const auto value = status.is_object()
                         ? status.value(nlohmann::json::json_pointer(pointer), nlohmann::json())
                         : nlohmann::json();
  return value.is_number() ? value.get<std::int64_t>() : 0;
}

// Joins the text of the skip logs in the agent's logs folder. Directory order is unspecified, so
// callers search the result for a line and must not rely on which file comes first.
std::string skippedLogs(const AgentHarness& agent) {
  std::string all;
  const std::regex name(R"(\d{4}-\d{2}-\d{2}\.event\.skipped\.log)");
  for (const auto& entry : fs::directory_iterator(agent.bin() / "logs")) {
    const std::string file = entry.path().filename().string();
    if (file.ends_with(".event.skipped.log")) {
      // `regex_match` must cover the whole name: "2024-01-01.event.skipped.log" passes, while the
      // same name with anything before the date fails the test.
      EXPECT_TRUE(std::regex_match(file, name)) << file;
      all += ReadFile(entry.path());
    }
  }
  return all;
}

// Takes one event through refused requests, a retry that fails, a skip, a repeated skip and, for a
// second copy, a retry that succeeds. The steps depend on each other: each one starts from the
// stream state the one before left.
TEST(HeldE2E, AHeldLocalEventIsRetriedThenSkippedAndStillSentToTheCentralService) {
  AgentRoad road(TestMariaDb());
  road.Start();
  road.Exec("DROP TABLE IF EXISTS lineas");
  const std::string name = road.name();
  const std::int64_t bad = road.PostAccepted(kLineEvent);
  // Queued after the bad event in the same stream. Its article "H1" tells whether the stream
  // moved: absent while the first event holds it, present after the skip.
  const std::int64_t behind = road.PostAccepted(ArticleEvent("H1"));
  // The status file must name the event as the failure before any action is tried; until then the
  // stream is not held and the routes would answer for that state instead.
  ASSERT_TRUE(WaitUntil([&] { return statusId(road, "/sent/failure/id") == bad; }, 30s))
      << road.Console();
  // The same text is expected in the retry's answer, the skip log, the error log and the status
  // file, so a change to its wording shows up in all of them.
  const std::string error = "MYSQL: Error 1146 (42S02): Table '" + name +
                            ".lineas' doesn't exist eventID: " + std::to_string(bad);

  // Only that event of that stream, only from an administrator's client and page.
  Answer answer = act(road, "local", bad + 7, "skip");
  // The id `bad + 7` is not the one holding the stream, so the answer is a conflict that names
  // both the id asked for and the id that does hold it.
  EXPECT_EQ(answer.status, 409);
  EXPECT_EQ(answer.body["msg"], "El evento " + std::to_string(bad + 7) +
                                    " no detiene el flujo local de " + name + ": lo detiene el " +
                                    std::to_string(bad));
  // The right id in the wrong direction is a conflict too, because the two directions are held
  // separately and the remote one is flowing.
  answer = act(road, "remote", bad, "retry");
  EXPECT_EQ(answer.status, 409);
  EXPECT_EQ(answer.body["msg"], "El evento " + std::to_string(bad) +
                                    " no detiene el flujo remote de " + name +
                                    ": el flujo no esta detenido");
  // A direction that does not exist is a malformed request, 400, and not a conflict with the
  // stream's state.
  EXPECT_EQ(act(road, "sideways", bad, "skip").status, 400);
  EXPECT_EQ(act(road, "local", bad, "skip", {{"Origin", "http://tienda.example"}}).status, 403);
  EXPECT_EQ(act(road, "local", bad, "skip", {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
  // The Origin here is the agent's own address, so the request gets past the origin rule and the
  // 415 can come only from the content type.
  EXPECT_EQ(act(road, "local", bad, "skip",
                {{"Origin", "http://127.0.0.1:" + std::to_string(road.port())}}, "text/plain")
                .status,
            415);

  // A retry runs the pass at once and says what came of it.
  answer = act(road, "local", bad, "retry");
  EXPECT_EQ(answer.status, 200) << answer.body;
  // The request itself succeeded, hence the 200 above; that the event failed again is told by
  // `outcome` and by `held`, which still carries its id.
  EXPECT_EQ(answer.body["outcome"], "still_held");
  EXPECT_EQ(answer.body["msg"], "El evento sigue detenido: " + error);
  EXPECT_EQ(answer.body["held"]["id"], bad);
  EXPECT_EQ(road.Scalar("SELECT COUNT(*) FROM arts WHERE numart = 'H1'"), "0");

  // The skip: the stream goes on, the event is marked done without being applied here, and is
  // forwarded to the central service for the other sites.
  answer = act(road, "local", bad, "skip");
  EXPECT_EQ(answer.status, 200) << answer.body;
  // Compares the whole object, so an added or renamed field in the answer fails here as well as a
  // changed message.
  EXPECT_EQ(answer.body,
            nlohmann::json({{"held", nullptr},
                            {"msg", "Evento " + std::to_string(bad) + " omitido: no se aplico en " +
                                        name + "; se envia a TRELVOS para las demas sedes"},
                            {"outcome", "skipped"}}));
  // Two rows sent means both events, the skipped one included: skipping affects its application at
  // this site, not its forwarding.
  ASSERT_TRUE(WaitUntil(
      [&] { return road.Scalar("SELECT COUNT(*) FROM eventosv2 WHERE sent = 1") == "2"; }, 30s))
      << road.Console();
  EXPECT_EQ(road.Scalar("SELECT processed FROM eventosv2 WHERE id = " + std::to_string(bad)), "1");
  EXPECT_EQ(road.Scalar("SELECT COUNT(*) FROM arts WHERE numart = 'H1'"), "1");
  EXPECT_EQ(road.Scalar("SELECT processed FROM eventosv2 WHERE id = " + std::to_string(behind)),
            "1");
  bool forwarded = false;
  // Compares the full document, so the event must arrive at the simulator exactly as it was
  // posted.
  for (const auto& event : road.sim().Events()) forwarded = forwarded || event.info == kLineEvent;
  EXPECT_TRUE(forwarded) << "the skipped event reached the central service";

  // Written where support staff and the central service look.
  const std::string log = skippedLogs(road);
  // The trailing newline in the expected text pins the document as the last field of its log line.
  EXPECT_THAT(log, HasSubstr("] LOCATION: " + name + " | TIPO: local | ID: " + std::to_string(bad) +
                             " | ERROR: " + error + " | DOCUMENTO: " + kLineEvent + "\n"));
  EXPECT_THAT(
      road.Logs(".error.log"),
      HasSubstr("ERROR: [" + name + "] Evento local " + std::to_string(bad) +
                " omitido por el operador, no se aplico en esta sede; lo detenia: " + error));
  const nlohmann::json status = road.StatusFileOf(name);
  // After the skip the id moves from `failure`, which goes back to 0, to `skipped`, which keeps
  // the id and its error.
  EXPECT_EQ(status["sent"]["skipped"]["id"], bad) << status;
  EXPECT_EQ(status["sent"]["skipped"]["description"], error);
  EXPECT_EQ(status["sent"]["failure"]["id"], 0);
  const auto posted = road.sim().Statuses(kAgentApiKey);
  ASSERT_FALSE(posted.empty());
  // The last status posted to the central service has to carry the skip too, not just the local
  // file.
  EXPECT_EQ(posted.back()["sent"]["skipped"]["id"], bad) << posted.back();
  EXPECT_EQ(
      metric(road, "qivosync_events_skipped_total{location=\"" + name + "\",direction=\"local\"}"),
      1);
  int healthStatus = 0;
  const nlohmann::json healthBody = health(road, &healthStatus);
  EXPECT_EQ(healthStatus, 200);
  EXPECT_EQ(healthBody["msg"], "Todas las ubicaciones sincronizan") << healthBody;

  // Skipped once: a second skip finds nothing holding the stream.
  answer = act(road, "local", bad, "skip");
  EXPECT_EQ(answer.status, 409);
  EXPECT_EQ(answer.body["outcome"], "not_held");

  // A retry once the cause is mended applies the event.
  const std::int64_t again = road.PostAccepted(kLineEvent);
  // The same document posted again gets a new id, `again`, so this wait cannot be satisfied by the
  // earlier failure of `bad`.
  ASSERT_TRUE(WaitUntil([&] { return statusId(road, "/sent/failure/id") == again; }, 30s));
  // The columns are the ones the event writes: `numlin` from its keys and `deslin` from its
  // fields.
  road.Exec(
      "CREATE TABLE lineas (numlin CHAR(4) NOT NULL PRIMARY KEY, deslin VARCHAR(40) NOT NULL "
      "DEFAULT '')");
  answer = act(road, "local", again, "retry");
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body["outcome"], "applied");
  EXPECT_TRUE(answer.body["held"].is_null());
  // Read without a wait, because the retry answers after its pass has run.
  EXPECT_EQ(road.Scalar("SELECT deslin FROM lineas WHERE numlin = 'L1'"), "Herramienta");
}

// The event of the issue's shop: a table this site does not have. The error names the table
// (not its first column), and a skip lets the site's events behind it go on.
TEST(HeldE2E, AnEventForATableThisSiteLacksNamesTheTableAndIsSkipped) {
  AgentRoad road(TestMariaDb());
  road.Start();
  const std::string event =
      "<event dev=\"PC\" usr=\"1\" time=\"20240101120000\" loc=\"1\" ref=\"N\" type=\"ALTART\" "
      "src=\"N1\" version=\"1\"><action cmd=\"write\" tbl=\"noexiste\"><dbf fld=\"NUMART\" "
      "val=\"N1\"></dbf><keys numart=\"N1\"></keys><flds desart=\"x\"></flds></action></event>";
  const std::int64_t bad = road.PostAccepted(event);
  const std::int64_t behind = road.PostAccepted(ArticleEvent("N2"));
  ASSERT_TRUE(WaitUntil([&] { return statusId(road, "/sent/failure/id") == bad; }, 30s))
      << road.Console();
  // This table was not in the schema to begin with, so the agent's own message is expected, in
  // place of the server's error 1146 that a table dropped after the start gives.
  EXPECT_EQ(road.StatusFileOf(road.name())["sent"]["failure"]["description"],
            "MYSQL: La tabla 'noexiste' no esta en el esquema eventID: " + std::to_string(bad));
  EXPECT_EQ(act(road, "local", bad, "skip").status, 200);
  ASSERT_TRUE(WaitUntil([&] { return statusId(road, "/sent/success/id") == behind; }, 30s))
      << road.Console();
  EXPECT_EQ(road.Scalar("SELECT COUNT(*) FROM arts WHERE numart = 'N2'"), "1");
}

TEST(HeldE2E, ASkippedRemoteEventMovesTheReadPositionPastIt) {
  AgentRoad road(TestMariaDb());
  road.MakeDemoTables(road.folder() / "dbf");
  road.Start();
  road.Exec("DROP TABLE IF EXISTS lineas");
  const std::string name = road.name();
  // Added at the simulator and not posted to the agent, so these events arrive by reading from the
  // central service and are reported under `received` instead of `sent`.
  const std::int64_t bad = road.sim().AddEvent("demo-sucursal-norte", kLineEvent);
  const std::int64_t next = road.sim().AddEvent("demo-sucursal-norte", ArticleEvent("R1"));
  ASSERT_TRUE(WaitUntil([&] { return statusId(road, "/received/failure/id") == bad; }, 40s))
      << road.Console();
  Answer answer = act(road, "remote", bad, "skip");
  EXPECT_EQ(answer.status, 200) << answer.body;
  // Unlike the message for a local skip, this one says nothing of sending the event on to other
  // sites.
  EXPECT_EQ(answer.body["msg"],
            "Evento " + std::to_string(bad) + " omitido: no se aplico en " + name);
  ASSERT_TRUE(WaitUntil([&] { return statusId(road, "/received/success/id") == next; }, 40s))
      << road.Console();
  EXPECT_EQ(road.Scalar("SELECT COUNT(*) FROM arts WHERE numart = 'R1'"), "1");
  const nlohmann::json status = road.StatusFileOf(name);
  EXPECT_EQ(status["received"]["skipped"]["id"], bad) << status;
  // The log writes the direction as "remoto", although the route and the metric's label use
  // "remote".
  EXPECT_THAT(skippedLogs(road),
              HasSubstr(" | TIPO: remoto | ID: " + std::to_string(bad) + " | ERROR: MYSQL: "));
  EXPECT_THAT(skippedLogs(road), HasSubstr(" | DOCUMENTO: " + kLineEvent + "\n"));
  EXPECT_EQ(
      metric(road, "qivosync_events_skipped_total{location=\"" + name + "\",direction=\"remote\"}"),
      1);
  // The event is not asked for again: a restart reads on after it.
  road.Kill();
  // Cleared while the agent is down, so the requests examined below can come only from the
  // restarted one.
  road.sim().ClearRequests();
  road.Start();
  std::string asked;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& request : road.sim().Requests()) {
          if (request.route == trelvossim::Route::GetEvents) asked = request.target;
        }
        return !asked.empty();
      },
      30s));
  // The "(&|$)" ends the number: with `next` equal to 2, "lastid=25" must not pass for "lastid=2".
  EXPECT_TRUE(std::regex_search(asked, std::regex("lastid=" + std::to_string(next) + "(&|$)")))
      << asked;
}

// The status page in headless Chromium (browse_page.py, over its DevTools pipe): a screenshot
// left in the build folder under `name`, the DOM, and the answer a clicked button showed.
struct Visit {
  std::string dom;
  // Null when the script's output is not a JSON object.
  nlohmann::json output;
};
Visit browse(const AgentHarness& agent, const std::string& name, const std::string& click = "") {
  const fs::path screenshot = fs::path(QIVO_SCREENSHOT_DIR) / ("status-" + name + ".png");
  const fs::path dom = agent.folder() / ("dom-" + name + ".html");
  const fs::path printed = agent.folder() / ("browse-" + name + ".txt");
  // A screenshot left by an earlier run would otherwise satisfy the check below even if this run
  // wrote none.
  fs::remove(screenshot);
  std::vector<std::string> arguments = {
      QIVO_BROWSE_PAGE, "http://127.0.0.1:" + std::to_string(agent.port()) + "/dovrel/v1/status/",
      screenshot.string(), dom.string()};
  // The CSS selector of the button to press is an optional last argument; without it the page is
  // only viewed.
  if (!click.empty()) arguments.push_back(click);
  ChildProcess browser("/usr/bin/python3", arguments, agent.folder(), printed);
  const auto status = browser.WaitFor(120s);
  EXPECT_EQ(status, 0) << ReadFile(printed);
  // The first eight bytes of a file in PNG format are this fixed signature.
  EXPECT_EQ(ReadFile(screenshot).substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
  const nlohmann::json result = nlohmann::json::parse(ReadFile(printed), nullptr, false);
  return {ReadFile(dom), result.is_object() ? result["output"] : nlohmann::json()};
}

// What a person reads: the page without its tags and its attributes.
std::string visibleText(const std::string& dom) {
  // Tags become spaces, not nothing, so the text of neighbouring cells stays apart:
  // "<td>a</td><td>b</td>" ends as " a b ". Attributes go with their tags, so a form's address is
  // not part of the result.
  const std::string spaced = std::regex_replace(dom, std::regex("<[^>]*>"), " ");
  return std::regex_replace(spaced, std::regex("\\s+"), " ");
}

// One agent serves both sites, and only the second loses its table, so each view also shows that a
// held site leaves the other one flowing.
TEST(HeldE2E, TheStatusPageShowsTwoSitesOneHeldAndItsButtonsRetryAndSkipIt) {
  AgentHarness agent(TestMariaDb());
  const std::string centro = UniqueDatabaseName("pag");
  const std::string norte = UniqueDatabaseName("pag");
  agent.ConfigureDemoSites({{centro, "demo-sucursal-centro"}, {norte, "demo-sucursal-norte"}});
  agent.Start({{"TZ", "CST6"}});  // the shop's zone: six hours west of UTC, no summer time
  const auto statusOf = [&](const std::string& name, const char* pointer) {
    const nlohmann::json status = agent.StatusFileOf(name);
    const auto value = status.is_object()
                           ? status.value(nlohmann::json::json_pointer(pointer), nlohmann::json())
                           : nlohmann::json();
    return value.is_number() ? value.get<std::int64_t>() : 0;
  };
  for (const char* key : {"demo-sucursal-centro", "demo-sucursal-norte"}) {
    auto posted = agent.PostEvent(key, ArticleEvent("P1"));
    ASSERT_TRUE(posted);
    ASSERT_EQ(posted->status, 201);
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        return statusOf(centro, "/sent/success/id") != 0 &&
               statusOf(norte, "/sent/success/id") != 0;
      },
      30s))
      << agent.Console();

  // Both flowing: the two sites told apart by their keys' ends, states in Spanish.
  Visit visit = browse(agent, "flowing");
  // The key appears as its first four and last four characters around an ellipsis:
  // "demo-sucursal-centro" becomes "demo…ntro".
  EXPECT_NE(visit.dom.find("<td class=\"name\">" + centro + "<br><small>demo\u2026ntro</small>"),
            std::string::npos)
      << visit.dom;
  EXPECT_NE(visit.dom.find("<td class=\"name\">" + norte + "<br><small>demo\u2026orte</small>"),
            std::string::npos);
  EXPECT_EQ(Occurrences(visit.dom, "<td class=\"state\">sincroniza</td>"), 2u);
  EXPECT_NE(visit.dom.find(">1/min</text>"), std::string::npos) << "the chart's scale";

  // One held: since when, for how long, and what to do.
  ASSERT_TRUE(agent.Database(norte).Exec("DROP TABLE IF EXISTS lineas"));
  auto posted = agent.PostEvent("demo-sucursal-norte", kLineEvent);
  ASSERT_TRUE(posted);
  const std::int64_t bad = nlohmann::json::parse(posted->body)["id"].get<std::int64_t>();
  ASSERT_TRUE(WaitUntil([&] { return statusOf(norte, "/sent/failure/id") == bad; }, 30s));
  visit = browse(agent, "held");
  const std::string text = visibleText(visit.dom);
  EXPECT_NE(visit.dom.find("<td class=\"state\">detenida</td>"), std::string::npos);
  // The offset must be -06:00, from the TZ given at the start, and the age is matched in seconds
  // because the event was held only moments ago.
  EXPECT_TRUE(std::regex_search(
      text, std::regex("Evento local #" + std::to_string(bad) +
                       " detenido desde \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d -06:00 "
                       "\\(hace \\d+ s\\)")))
      << text;
  EXPECT_NE(text.find("Siguiente paso: corrija la causa"), std::string::npos);
  EXPECT_EQ(text.find(" UTC"), std::string::npos);
  // Both keys contain "sucursal", so its absence from the visible text covers the two sites at
  // once.
  EXPECT_EQ(text.find("sucursal"), std::string::npos) << "an api key shows on the page";

  // The page's buttons post JSON that the administration rule admits.
  const std::string forms = "form[action$=\"/held/local/" + std::to_string(bad);
  // The suffix closes the quote and bracket left open in `forms`. For id 7 the selector is
  // form[action$="/held/local/7/retry"] button, which picks the form by the end of its address.
  visit = browse(agent, "retrying", forms + "/retry\"] button");
  EXPECT_EQ(visit.output, "El evento sigue detenido: MYSQL: Error 1146 (42S02): Table '" + norte +
                              ".lineas' doesn't exist eventID: " + std::to_string(bad));
  visit = browse(agent, "skipping", forms + "/skip\"] button");
  EXPECT_EQ(visit.output, "Evento " + std::to_string(bad) + " omitido: no se aplico en " + norte +
                              "; se envia a TRELVOS para las demas sedes");

  // Skipped: flowing again, and the skip stays in sight.
  ASSERT_TRUE(WaitUntil([&] { return statusOf(norte, "/sent/skipped/id") == bad; }, 10s));
  visit = browse(agent, "skipped");
  // Two again means that the site that was held is back to flowing, while the text below must
  // still mention the skipped event.
  EXPECT_EQ(Occurrences(visit.dom, "<td class=\"state\">sincroniza</td>"), 2u) << visit.dom;
  EXPECT_NE(visibleText(visit.dom).find("Omitido el evento local #" + std::to_string(bad) + " el "),
            std::string::npos)
      << visit.dom;
}

}  // namespace
}  // namespace qivo::testing
